# archive.sh - shared by the engine tests (sourced): an archive of corpus
# files with its manifest, one run of it without an engine, and the check
# that the shards' reports together are that run's report.

# make_archive DIR COUNT: COUNT copies of corpus inputs in folders of DIR,
# and DIR/manifest.tsv listing them (relative to DIR).
make_archive() {
  local dir="$1" count="$2" corpus="$3"
  local inputs=(it_fax2d.g3 tm_g3aoe.g3 it_fax4.g4 pil_hopper_g4.g4 pil_g4_orientation_1.g4 it_seq-fax3-lsb.g3
                tiff/pil_g4-multi.tiff tiff/it_g3test.tif)
  mkdir -p "$dir"
  : > "$dir/manifest.tsv"
  local k
  for ((k = 0; k < count; ++k)); do
    local source="${inputs[k % ${#inputs[@]}]}"
    local folder="box$((k % 7))/day$((k % 3))"
    local name="$folder/$k-${source##*/}"
    mkdir -p "$dir/$folder"
    cp "$corpus/$source" "$dir/$name"
    printf '%s\n' "$name" >> "$dir/manifest.tsv"
  done
}

# report_lines FILE...: the report lines without their time, sorted.
report_lines() {
  cat "$@" | sed 's/,"seconds":[0-9.]*}$/}/' | LC_ALL=C sort
}

# check_shards SINGLE_REPORT SHARD_REPORT...: the shards' lines are the
# single run's, each input once.
check_shards() {
  local single="$1"
  shift
  local expected actual
  expected="$(report_lines "$single")"
  actual="$(report_lines "$@")"
  local lines inputs
  lines="$(printf '%s\n' "$actual" | wc -l)"
  inputs="$(printf '%s\n' "$actual" | sed 's/^{"version":1,"input":\("[^"]*"\).*/\1/' | LC_ALL=C sort -u | wc -l)"
  if [ "$lines" != "$inputs" ]; then
    echo "FAIL: $lines report lines for $inputs inputs (an input reported twice)"
    return 1
  fi
  if [ "$expected" != "$actual" ]; then
    echo "FAIL: the shards' reports differ from the single run's:"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | head -20
    return 1
  fi
  echo "ok: $lines inputs, the shards' reports together are the single run's"
}
