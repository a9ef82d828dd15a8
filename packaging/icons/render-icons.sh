#!/usr/bin/env bash
# Renders the PNG sizes of the hicolor theme from quorvantelis.svg (needs rsvg-convert from
# librsvg2-bin). The PNGs are kept in the project, so a build needs no renderer; run this
# after changing the SVG and commit the results.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "${size}x${size}"
    rsvg-convert -w "$size" -h "$size" quorvantelis.svg -o "${size}x${size}/quorvantelis.png"
done
