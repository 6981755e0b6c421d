#!/usr/bin/env bash
# Draws the application logo and writes the icon files next to this script:
# the PNGs (the window icon is 128x128@2x.png), icon.ico (16 to 256 pixels,
# PNG-compressed) and icon.icns. Needs ImageMagick and python3; rerun only
# when the logo changes and commit the results.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sound waves as chains of dots: ImageMagick 6 fills open stroked arcs.
waves=$(python3 - <<'PY'
import math
dots = []
for radius, half_angle in ((75, 50), (150, 48), (225, 44)):
    for i in range(121):
        a = math.radians(-half_angle + 2 * half_angle * i / 120)
        x, y = 520 + radius * math.cos(a), 545 + radius * math.sin(a)
        dots.append(f"circle {x:.1f},{y:.1f} {x + 17:.1f},{y:.1f}")
print(" ".join(dots))
PY
)
convert -size 1024x1024 xc:none \
  -fill '#4B3FD1' -draw 'roundrectangle 32,32 991,991 216,216' \
  -fill '#F4F1FF' -draw 'path "M192 300 C 290 260 400 270 496 330 L 496 780 C 400 720 290 710 192 750 Z"' \
  -fill '#DCD6FF' -draw 'path "M528 330 C 624 270 734 260 832 300 L 832 750 C 734 710 624 720 528 780 Z"' \
  -fill '#4B3FD1' -draw "$waves" -depth 8 "$work/logo.png"

for size in 16 24 32 48 64 128 256 512; do
  convert "$work/logo.png" -resize "${size}x${size}" -depth 8 -strip "PNG32:$work/$size.png"
done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png

python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
def png(size):
    return open(f"{work}/{size}.png", "rb").read()

# ICO: header, one directory entry per image, then the PNG data.
sizes = [16, 24, 32, 48, 64, 256]
images = [png(s) for s in sizes]
out = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for size, data in zip(sizes, images):
    out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("icon.ico", "wb").write(out + b"".join(images))

# ICNS: PNG elements for 16, 32, 128, 256 and 512 pixels.
body = b""
for kind, size in ((b"icp4", 16), (b"icp5", 32), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)):
    data = png(size)
    body += kind + struct.pack(">I", 8 + len(data)) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
