#!/usr/bin/env bash
# A Slurm job array over a manifest, on a one-node cluster started here:
# a munge key and munged, a slurm.conf for this host, slurmctld and slurmd
# (as root), all in a throwaway folder and on their own ports, stopped at
# the end. The array's four tasks each run faxconv batch with --shard
# $SLURM_ARRAY_TASK_ID/4; their reports together must be a single run's.
#   slurm_array_test.sh FAXCONV CORPUS
# A missing engine is a failure, not a skip (scripts/setup installs it).
set -euo pipefail
faxconv="$1"
corpus="$2"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/archive.sh"

for program in munged slurmctld slurmd sbatch sinfo; do
  command -v "$program" >/dev/null || { echo "FAIL: $program is not installed (scripts/setup)"; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "FAIL: the test cluster's daemons run as root"; exit 1; }

work="$(mktemp -d /tmp/faxconv-slurm.XXXXXX)"
pids=()
stop() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log; do [ -f "$log" ] && { echo "== $log"; tail -20 "$log"; }; done
  fi
  rm -rf "$work"
  exit "$status"
}
trap stop EXIT

# munge: a fresh key, its own socket.
mkdir -m 700 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
munged --force --foreground --key-file="$work/munge/munge.key" --socket="$work/munge/socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munged.log" \
  --seed-file="$work/munge/seed" 2>>"$work/munged.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/munge/socket" ] && break; sleep 0.1; done
[ -S "$work/munge/socket" ] || { echo "FAIL: munged did not start"; exit 1; }

# A port pair of our own, free on this host (nothing answers on either).
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
base=$((20000 + ($$ % 20000)))
while listening "$base" || listening $((base + 1)); do base=$((base + 2)); done
node="$(hostname -s)"
cpus="$(nproc)"
mkdir -p "$work/state" "$work/spool"
cat > "$work/slurm.conf" <<CONF
ClusterName=faxconvtest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$base
SlurmdPort=$((base + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=faxconv Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$work/slurm.conf"
slurmctld -D -i -f "$SLURM_CONF" >>"$work/slurmctld.log" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$node" >>"$work/slurmd.log" 2>&1 &
pids+=($!)
for _ in $(seq 150); do
  state="$(sinfo -h -n "$node" -o %t 2>/dev/null || true)"
  [ "$state" = idle ] && break
  sleep 0.2
done
[ "$state" = idle ] || { echo "FAIL: the node is '$state', not idle"; exit 1; }

# The archive, one run of it without an engine, then the array.
make_archive "$work/archive" 300 "$corpus"
status=0
"$faxconv" batch --quiet --type pdf --manifest "$work/archive/manifest.tsv" \
  --out-dir "$work/single" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || { echo "FAIL: the single run exits $status"; exit 1; }
cat > "$work/job.sh" <<JOB
#!/bin/sh
# One shard of the archive; exit 3 (written, some inputs damaged) is done.
"$faxconv" batch --quiet --type pdf -j 2 --manifest "$work/archive/manifest.tsv" \\
  --out-dir "$work/out" --shard "\$SLURM_ARRAY_TASK_ID/\$SLURM_ARRAY_TASK_COUNT"
s=\$?
[ \$s -eq 0 ] || [ \$s -eq 3 ]
JOB
chmod +x "$work/job.sh"
sbatch --wait --array=0-3 --cpus-per-task=2 --output="$work/task-%a.log" \
  --chdir="$work" "$work/job.sh"
ls "$work"/out/report.*-of-4.jsonl
[ "$(ls "$work"/out/report.*-of-4.jsonl | wc -l)" -eq 4 ] || { echo "FAIL: not four reports"; exit 1; }
check_shards "$work/single/report.jsonl" "$work"/out/report.*-of-4.jsonl
# The outputs are the single run's, file for file.
(cd "$work/single" && find . -type f ! -name 'report*' -exec sha256sum {} + | LC_ALL=C sort -k2) > "$work/single.sums"
(cd "$work/out" && find . -type f ! -name 'report*' -exec sha256sum {} + | LC_ALL=C sort -k2) > "$work/out.sums"
cmp "$work/single.sums" "$work/out.sums" || { echo "FAIL: the array's outputs differ"; exit 1; }
echo "ok: a Slurm array of 4 over $(wc -l < "$work/archive/manifest.tsv") inputs"
