#!/usr/bin/env bash
# docbench.sh - documents to fax TIFF: faxconv against Ghostscript's tiffg4
# device on the same files, in one run, as a ratio of times, with the peak
# memory of each.
#   bench/docbench.sh FAXCONV [ROUNDS]
# Makes its documents in a scratch folder: a 20-page text PDF (Ghostscript
# from PostScript written here) and a 5-page photo PDF (ImageMagick's plasma
# fractals as JPEG pages, put into PDF by img2pdf). Each round runs both
# programs on both documents, in turn; the medians are compared.
set -euo pipefail
faxconv=${1:?usage: docbench.sh FAXCONV [ROUNDS]}
rounds=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 20 pages of 11-point text on Letter.
cat >"$work/text.ps" <<'PS'
%!PS
/Times-Roman findfont 11 scalefont setfont
1 1 20 { /p exch def
  72 740 moveto (Page ) show p 4 string cvs show
  52 { currentpoint exch pop 13 sub 72 exch moveto
       (Sphinx of black quartz, judge my vow; pack my box with five dozen liquor jugs.) show
  } repeat
  showpage } for
PS
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=letter -o "$work/text.pdf" "$work/text.ps"
# 5 photo pages: 1600 x 2100 pixels at 200 dpi (8 x 10.5 inches).
for k in 1 2 3 4 5; do
  convert -size 1600x2100 -seed "$k" plasma:fractal -blur 0x2 -units PixelsPerInch \
    -density 200 -quality 90 "$work/photo$k.jpg"
done
img2pdf -o "$work/photo.pdf" "$work"/photo[1-5].jpg

# One timed run: seconds and peak resident kilobytes.
run() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-10s %10s %10s %8s %12s %12s\n' document faxconv_s gs_s ratio faxconv_MiB gs_MiB
for doc in text photo; do
  : >"$work/ours"; : >"$work/theirs"
  for ((r = 0; r < rounds; r++)); do
    run "$faxconv" encode --quiet --page letter --coding g4 -o "$work/ours.tif" "$work/$doc.pdf" \
      >>"$work/ours"
    run gs -q -dNOPAUSE -dBATCH -sDEVICE=tiffg4 -r204x196 -o "$work/gs.tif" "$work/$doc.pdf" \
      >>"$work/theirs"
  done
  ours=$(cut -d' ' -f1 "$work/ours" | median)
  theirs=$(cut -d' ' -f1 "$work/theirs" | median)
  oursMem=$(cut -d' ' -f2 "$work/ours" | sort -n | tail -1)
  theirsMem=$(cut -d' ' -f2 "$work/theirs" | sort -n | tail -1)
  pages=$(tiffinfo "$work/ours.tif" 2>/dev/null | grep -c 'TIFF Directory')
  awk -v d="$doc ($pages p)" -v a="$ours" -v b="$theirs" -v m="$oursMem" -v n="$theirsMem" \
    'BEGIN { printf "%-10s %10.3f %10.3f %8.2f %12.1f %12.1f\n", d, a, b, b / a, m / 1024, n / 1024 }'
done
echo "ratio: Ghostscript's time over faxconv's (above 1: faxconv is faster); medians of $rounds rounds"
