#!/usr/bin/env bash
# Installs the MinGW-w64 i686 cross compiler and 32-bit Wine from Debian when they are missing.
# Kept apart from tools/packages.d so that `make test` never pulls them in.
set -euo pipefail
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386; do
  have "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture for wine32"
  $SUDO dpkg --add-architecture i386
fi
echo "Installing missing packages: ${missing[*]}"
# Another apt run (a parallel build installing its own packages) holds the lock for a while: wait for it.
APT=(apt-get -o DPkg::Lock::Timeout=600)
$SUDO "${APT[@]}" update -qq
$SUDO "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
