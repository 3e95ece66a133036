#!/usr/bin/env bash
# Runs a Windows program under Wine with the test prefix; used as the cross build's test emulator.
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build-win32/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
