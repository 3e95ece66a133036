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

echo "1. Synthetic survey (UTM 33N): east-west lines every 200 m, tie lines every 1000 m, three magnetised spheres"
"$survey_gen" survey.csv sources.csv truth.xyz
outputs+=(survey.csv sources.csv)
note "$(($(wc -l < survey.csv) - 2)) samples; true sources in sources.csv"

echo "2. Noise-free field of the same bodies, as GeoTIFF, netCDF and a map with the true sources"
"$bin" -q convert truth.xyz -o truth.tif --crs EPSG:32633 >/dev/null
"$bin" -q convert truth.xyz -o truth.nc --crs EPSG:32633 >/dev/null
"$bin" -q plot truth.tif -o truth.png --hillshade --units nT --contours 25 --euler sources.csv --depth-range 200,1000 \
  --title "Noise-free field and the true sources" >/dev/null 2>&1
outputs+=(truth.tif truth.nc truth.png)
"$bin" info truth.tif | sed 's/^/     /'

echo "3. Gridding the survey"
gridded=""
if have grid minc; then
  "$bin" -q grid minc survey.csv --z tmi --spacing 50 --region 500000,510000,6650000,6658000 --crs EPSG:32633 --radius 400 -o tmi_minc.tif >/dev/null
  outputs+=(tmi_minc.tif)
  gridded=${gridded:-tmi_minc.tif}
else
  note "minimum-curvature gridding is not in this build yet"
fi
if have grid triangulate; then
  if "$bin" -q grid triangulate survey.csv --z tmi --spacing 50 --region 500000,510000,6650000,6658000 --crs EPSG:32633 -o tmi_tri.tif >/dev/null; then
    outputs+=(tmi_tri.tif)
    gridded=${gridded:-tmi_tri.tif}
  else
    note "triangulation gridding failed on this survey (see the message above)"
  fi
fi
if have grid spline; then
  "$bin" -q grid spline survey.csv --z tmi --spacing 100 --out-spacing 50 --region 500000,510000,6650000,6658000 --crs EPSG:32633 --coverage 400 -o tmi_spline.tif >/dev/null
  outputs+=(tmi_spline.tif)
  gridded=${gridded:-tmi_spline.tif}
fi

if [ -n "$gridded" ]; then
  echo "4. Maps of the gridded field ($gridded): shaded, equalised with contours (PNG and PDF)"
  "$bin" -q plot "$gridded" -o tmi.png --hillshade --units nT >/dev/null
  "$bin" -q plot "$gridded" -o tmi_equalized.png --equalize --cmap rainbow --units nT --contours 25 >/dev/null
  "$bin" -q plot "$gridded" -o tmi_equalized.pdf --equalize --cmap rainbow --units nT --contours 25 >/dev/null
  outputs+=(tmi.png tmi_equalized.png tmi_equalized.pdf)
  if have filter rtp; then
    echo "5. Reduction to the pole, vertical derivative and tilt"
    "$bin" -q filter rtp "$gridded" --inclination 60 --declination 25 -o tmi_rtp.tif >/dev/null
    "$bin" -q filter vd tmi_rtp.tif -o tmi_rtp_vd.tif >/dev/null
    "$bin" -q filter tilt tmi_rtp.tif -o tmi_rtp_tilt.tif >/dev/null
    "$bin" -q plot tmi_rtp.tif -o tmi_rtp.png --equalize --cmap rainbow --units nT >/dev/null
    # Derivatives and the tilt change sign over a source: a diverging map puts zero in its middle.
    "$bin" -q plot tmi_rtp_vd.tif -o tmi_rtp_vd.png --equalize --cmap diverging --units nT/m >/dev/null
    # The tilt is an angle from -90 to 90 degrees: linear colours read directly as angles.
    "$bin" -q plot tmi_rtp_tilt.tif -o tmi_rtp_tilt.png --cmap diverging --range -90,90 --units "°" >/dev/null
    outputs+=(tmi_rtp.tif tmi_rtp_vd.tif tmi_rtp_tilt.tif tmi_rtp.png tmi_rtp_vd.png tmi_rtp_tilt.png)
  fi
  if have euler; then
    field=$gridded
    [ -f tmi_rtp.tif ] && field=tmi_rtp.tif
    echo "6. Euler deconvolution of $field (structural index 3: spheres)"
    "$bin" -q euler "$field" --structural-index 3 --window 11 --threshold 5 --step 2 -o euler.csv >/dev/null
    # For the picture keep the solutions that cluster (at least 15 in a 250 m cell): windows over a
    # source agree with each other, those over noise scatter.
    awk -F, 'NR == FNR { if (FNR > 1) c[int($1 / 250) "," int($2 / 250)]++; next }
      FNR == 1 || c[int($1 / 250) "," int($2 / 250)] >= 15' euler.csv euler.csv > euler_selected.csv
    # Dots coloured by depth over the field in grey; where they crowd, one per cell (its median depth).
    "$bin" -q plot "$field" -o euler.png --cmap grey --equalize --units nT --euler euler_selected.csv \
      --depth-range 200,1000 --title "Euler solutions (structural index 3) over $field" >/dev/null 2>&1
    outputs+=(euler.csv euler_selected.csv euler.png)
    echo "   recovered depths (mean of the solutions within 300 m of each body) against the true ones:"
    awk -F, 'FNR == 1 { next }
      NR == FNR { n++; sx[n] = $1; sy[n] = $2; sd[n] = $3; next }
      { for (k = 1; k <= n; k++) { dx = $1 - sx[k]; dy = $2 - sy[k]
          if (dx * dx + dy * dy < 300 * 300) { c[k]++; s[k] += $4 } } }
      END { for (k = 1; k <= n; k++)
        printf "     body at (%6.0f, %6.0f): true depth %5.0f m, recovered %6.1f m from %d solutions\n",
               sx[k], sy[k], sd[k], c[k] ? s[k] / c[k] : 0, c[k] }' sources.csv euler.csv
  fi
else
  note "no gridding method in this build: steps 4-6 are skipped"
fi

echo
echo "Demo outputs in $out:"
for f in "${outputs[@]}"; do printf '  %-22s %10d bytes\n' "$f" "$(stat -c %s "$f")"; done
