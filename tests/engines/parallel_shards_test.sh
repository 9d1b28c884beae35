#!/usr/bin/env bash
# The GNU parallel recipe of the README, run here with ':' (this machine)
# as its one login: N shards of a manifest as N jobs, their reports
# together a single run's. Across machines the same line takes
# --sshlogin host1,host2,... and a folder all of them see.
#   parallel_shards_test.sh FAXCONV CORPUS
set -euo pipefail
faxconv="$1"
corpus="$2"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/archive.sh"
command -v parallel >/dev/null || { echo "FAIL: GNU parallel is not installed (scripts/setup)"; exit 1; }
parallel --version | head -1 | grep -q "GNU parallel" || { echo "FAIL: parallel is not GNU parallel"; exit 1; }

work="$(mktemp -d /tmp/faxconv-parallel.XXXXXX)"
trap 'rm -rf "$work"' EXIT
make_archive "$work/archive" 200 "$corpus"
status=0
"$faxconv" batch --quiet --type tiff --manifest "$work/archive/manifest.tsv" \
  --out-dir "$work/single" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || { echo "FAIL: the single run exits $status"; exit 1; }

cd "$work"
n=5
# The recipe: exit 3 (written, some inputs damaged) counts as done.
seq 0 $((n - 1)) | parallel --will-cite -j 3 --sshlogin : --workdir "$work" \
  "$faxconv" batch --quiet --type tiff -j 2 --manifest archive/manifest.tsv --out-dir out \
  --shard {}/$n '|| [ $? -eq 3 ]'
check_shards single/report.jsonl out/report.*-of-$n.jsonl
# Run again: every input is done, nothing is redone.
seq 0 $((n - 1)) | parallel --will-cite -j 3 --sshlogin : --workdir "$work" \
  "$faxconv" batch --type tiff --manifest archive/manifest.tsv --out-dir out \
  --shard {}/$n '2>&1 || [ $? -eq 3 ]' > again.log
grep -c "done before" again.log | grep -qx "$n" || { cat again.log; echo "FAIL: no summary per shard"; exit 1; }
total=$(sed -n 's/.*(\([0-9]*\) done before).*/\1/p' again.log | awk '{ t += $1 } END { print t }')
[ "$total" -eq 200 ] || { cat again.log; echo "FAIL: $total of 200 inputs skipped on the second run"; exit 1; }
check_shards single/report.jsonl out/report.*-of-$n.jsonl
echo "ok: GNU parallel, $n shards over 200 inputs, run twice"
