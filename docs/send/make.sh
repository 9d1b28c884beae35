#!/usr/bin/env bash
# Makes the README's halftone pictures: one gray test page (text on
# unevenly lit paper, a photograph, a gradient; drawn by ImageMagick) through
# faxconv encode under each --halftone, each TIFF rendered to PNG by
# ImageMagick.   docs/send/make.sh FAXCONV
set -euo pipefail
faxconv=${1:?usage: make.sh FAXCONV}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
convert -size 320x300 gradient:white-gray55 -rotate 90 -resize 320x300\! \
  -font DejaVu-Serif -fill black -pointsize 15 -annotate +12+40 'Quarterly report' \
  -pointsize 12 -annotate +12+70 $'Sphinx of black quartz,\njudge my vow. Pack my\nbox with five dozen\nliquor jugs. The quick\nbrown fox jumps over\nthe lazy dog, 0123456789.' \
  left.png
convert wizard: -resize 320x300 -gravity center -background white -extent 320x300 \
  -colorspace gray right.png
convert -size 60x640 gradient:white-black -rotate 90 strip.png
convert left.png right.png +append top.png
convert top.png strip.png -append -colorspace gray -depth 8 "$here/page.png"
for h in auto text adaptive photo; do
  "$faxconv" encode --halftone "$h" "$here/page.png" -o "$h.tif"
  convert "$h.tif" "$here/$h.png"
done
