#!/usr/bin/env bash
# Demo of the devarev command on a synthetic aeromagnetic survey: generates the survey, grids it,
# transforms and draws the grids, and prints where every output is.
# Usage: bash examples/demo.sh BUILD_DIR   (make demo passes its build directory)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin="$build/devarev"
survey_gen="$build/devarev-example-survey"
for exe in "$bin" "$survey_gen"; do
  [ -x "$exe" ] || { echo "demo: $exe is missing; build with the CLI enabled (make build)" >&2; exit 1; }
done
out=$(pwd)/demo-output
rm -rf "$out"
mkdir -p "$out"
cd "$out"
outputs=()
note() { printf '  %s\n' "$*"; }
# Is this subcommand (or sub-subcommand) part of this build? The CLI grows as the library does.
have() {
  "$bin" --help | grep -qE "^  $1( |\$)" || return 1
  [ $# -lt 2 ] || "$bin" "$1" --help | grep -qE "^  $2( |\$)"
}

echo "1. Synthetic survey: east-west lines every 200 m, tie lines every 1000 m, three magnetised spheres"
"$survey_gen" survey.csv sources.csv truth.xyz
outputs+=(survey.csv sources.csv)
note "$(($(wc -l < survey.csv) - 2)) samples; true sources in sources.csv"

echo "2. Noise-free field of the same bodies, as GeoTIFF, netCDF and a picture"
"$bin" -q convert truth.xyz -o truth.tif >/dev/null
"$bin" -q convert truth.xyz -o truth.nc >/dev/null
"$bin" -q plot truth.tif -o truth.png --hillshade --euler sources.csv >/dev/null
outputs+=(truth.tif truth.nc truth.png)
"$bin" info truth.tif | sed 's/^/     /'

echo "3. Gridding the survey"
gridded=""
if have grid minc; then
  "$bin" -q grid minc survey.csv --z tmi --spacing 50 --region 0,10000,0,8000 --radius 400 -o tmi_minc.tif >/dev/null
  outputs+=(tmi_minc.tif)
  gridded=${gridded:-tmi_minc.tif}
else
  note "minimum-curvature gridding is not in this build yet"
fi
if have grid triangulate; then
  if "$bin" -q grid triangulate survey.csv --z tmi --spacing 50 --region 0,10000,0,8000 -o tmi_tri.tif >/dev/null; then
    outputs+=(tmi_tri.tif)
    gridded=${gridded:-tmi_tri.tif}
  else
    note "triangulation gridding failed on this survey (see the message above)"
  fi
fi
if have grid spline; then
  "$bin" -q grid spline survey.csv --z tmi --spacing 100 --out-spacing 50 --region 0,10000,0,8000 --coverage 400 -o tmi_spline.tif >/dev/null
  outputs+=(tmi_spline.tif)
  gridded=${gridded:-tmi_spline.tif}
fi

if [ -n "$gridded" ]; then
  echo "4. Pictures of the gridded field ($gridded)"
  "$bin" -q plot "$gridded" -o tmi.png --hillshade >/dev/null
  "$bin" -q plot "$gridded" -o tmi_equalized.png --equalize >/dev/null
  outputs+=(tmi.png tmi_equalized.png)
  if have filter rtp; then
    echo "5. Reduction to the pole, vertical derivative and tilt"
    "$bin" -q filter rtp "$gridded" --inclination 60 --declination 25 -o tmi_rtp.tif >/dev/null
    "$bin" -q filter vd tmi_rtp.tif -o tmi_rtp_vd.tif >/dev/null
    "$bin" -q filter tilt tmi_rtp.tif -o tmi_rtp_tilt.tif >/dev/null
    for g in tmi_rtp tmi_rtp_vd tmi_rtp_tilt; do "$bin" -q plot $g.tif -o $g.png --equalize >/dev/null; done
    outputs+=(tmi_rtp.tif tmi_rtp_vd.tif tmi_rtp_tilt.tif tmi_rtp.png tmi_rtp_vd.png tmi_rtp_tilt.png)
  fi
  if have euler; then
    echo "6. Euler deconvolution (structural index 3, spheres)"
    "$bin" -q euler "$gridded" --structural-index 3 --window 11 -o euler.csv >/dev/null
    "$bin" -q plot "$gridded" -o euler.png --euler euler.csv >/dev/null
    outputs+=(euler.csv euler.png)
  fi
else
  note "no gridding method in this build: steps 4-6 are skipped"
fi

echo
echo "Demo outputs in $out:"
for f in "${outputs[@]}"; do printf '  %-22s %10d bytes\n' "$f" "$(stat -c %s "$f")"; done
