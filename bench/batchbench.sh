#!/usr/bin/env bash
# batchbench.sh - an archive of many small inputs converted three ways, in
# one run: faxconv batch with -j 1, 2, 4 and 8; GNU parallel starting one
# faxconv decode per file with the same -j; and faxconv batch run again
# over the finished archive (a resume that skips every input).
#   bench/batchbench.sh FAXCONV [COUNT]
# The inputs are COUNT copies (default 10000) of one real fax page as a G4
# TIFF (the corpus's it_fax2d, 1728 x 1082), in 100 folders, each converted
# to PDF: the job "G4 TIFF to PDF" on the small files archives hold.
# Prints files per second for each, and the ratio batch / parallel.
set -euo pipefail
faxconv=$(realpath "${1:?usage: batchbench.sh FAXCONV [COUNT]}")
count=${2:-10000}
here="$(cd "$(dirname "$0")/.." && pwd)"
command -v parallel >/dev/null || { echo "batchbench: GNU parallel is not installed (scripts/setup)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$faxconv" decode --quiet "$here/tests/corpus/it_fax2d.g3" --out-coding g4 -o "$work/page.tif" 2>/dev/null
mkdir -p "$work/in"
for ((f = 0; f < 100; ++f)); do mkdir -p "$work/in/f$f"; done
for ((k = 0; k < count; ++k)); do
  printf 'f%d/%d.tif\n' $((k % 100)) "$k"
done > "$work/in/manifest.tsv"
# Hard links: the same bytes, no copying time, each a file of its own name.
while read -r name; do ln "$work/page.tif" "$work/in/$name"; done < "$work/in/manifest.tsv"
sed 's|^|in/|' "$work/in/manifest.tsv" > "$work/list.txt"
echo "batchbench: $count inputs of $(stat -c %s "$work/page.tif") bytes (one G4 page), to PDF; $(nproc) cores"

now() { date +%s.%N; }
rate() { awk -v n="$count" -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", n / (b - a) }'; }

printf '%-4s %14s %14s %8s\n' "-j" "batch files/s" "parallel f/s" "ratio"
for j in 1 2 4 8; do
  rm -rf "$work/out-batch" "$work/out-parallel"
  t0=$(now)
  "$faxconv" batch --quiet --type pdf -j "$j" --manifest "$work/in/manifest.tsv" \
    --out-dir "$work/out-batch" || [ $? -eq 3 ]
  t1=$(now)
  mkdir -p "$work/out-parallel"
  (cd "$work" && parallel --will-cite -j "$j" \
    "mkdir -p out-parallel/{//} && $faxconv decode --quiet {} -o out-parallel/{.}.pdf" \
    < list.txt) || { echo "batchbench: GNU parallel's jobs failed"; exit 1; }
  t2=$(now)
  b=$(rate "$t0" "$t1")
  p=$(rate "$t1" "$t2")
  printf '%-4s %14s %14s %8s\n' "$j" "$b" "$p" "$(awk -v b="$b" -v p="$p" 'BEGIN { printf "%.2f", b / p }')"
done
# The PDFs are the same either way.
cmp "$work/out-batch/f0/0.pdf" "$work/out-parallel/in/f0/0.pdf"

# A resume that finds every input done: it reads the report, checks each
# input's size and each output's size and SHA-256, and writes the report
# again.
t0=$(now)
"$faxconv" batch --quiet --type pdf -j 8 --manifest "$work/in/manifest.tsv" \
  --out-dir "$work/out-batch" || [ $? -eq 3 ]
t1=$(now)
awk -v n="$count" -v a="$t0" -v b="$t1" \
  'BEGIN { printf "resume skipping %d done inputs: %.2f s (%.0f inputs/s)\n", n, b - a, n / (b - a) }'
