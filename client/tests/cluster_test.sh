#!/bin/bash
# The Slurm job array over a small mbox in 4 shards, on a single-node Slurm started
# here (root, localhost only), against a single-machine run: the same outputs, and a
# merged manifest with every message converted once.
#   cluster_test.sh TOLVREK_PROGRAM SBATCH_SCRIPT
# Exits 77 (skipped) with the reason where it cannot run: scripts/setup --cluster
# installs slurm-wlm and munge (CI runs it as root before the tests).
set -uo pipefail
program=$1
script=$2

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "the single-node Slurm is started as root, and this is not root"
for tool in slurmctld slurmd munged sbatch sinfo squeue; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing: install slurm-wlm and munge (scripts/setup --cluster)"
done

work=$(mktemp -d /tmp/tolvrek-cluster-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    [ -f "$work/munge-run/munged.pid" ] && kill "$(cat "$work/munge-run/munged.pid")" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# munge with a key of this test's own.
mkdir -p "$work/munge" "$work/munge-run" "$work/spool" "$work/state" "$work/log"
chmod 700 "$work/munge" "$work/munge-run"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
munged --force --key-file="$work/munge/munge.key" --socket="$work/munge-run/munge.socket" \
    --pid-file="$work/munge-run/munged.pid" --log-file="$work/log/munged.log" \
    --seed-file="$work/munge-run/seed" || skip "munged does not start here: $(tail -1 "$work/log/munged.log" 2>/dev/null)"

cpus=$(nproc)
cat > "$work/slurm.conf" <<CONF
ClusterName=tolvrektest
SlurmctldHost=localhost
SlurmctldPort=16817
SlurmdPort=16818
AuthType=auth/munge
AuthInfo=socket=$work/munge-run/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf
slurmctld -D -f "$SLURM_CONF" >"$work/log/ctld.out" 2>&1 & pids+=($!)
slurmd -D -f "$SLURM_CONF" >"$work/log/d.out" 2>&1 & pids+=($!)
for _ in $(seq 60); do
    sinfo -h -o %T 2>/dev/null | grep -q idle && break
    sleep 1
done
sinfo -h -o %T 2>/dev/null | grep -q idle ||
    skip "the single-node Slurm did not come up: $(tail -2 "$work/log/slurmctld.log" "$work/log/slurmd.log" 2>/dev/null)"

# A small mbox.
for i in $(seq 1 12); do
    printf 'From a@example.org Mon Jan  1 00:00:00 2024\nFrom: a@example.org\nSubject: Message %d\nMessage-ID: <m%d@example.org>\n\nBody %d\n\n' "$i" "$i" "$i"
done > "$work/in.mbox"

"$program" --convert-all "$work/in.mbox" "$work/single" -c txt >"$work/log/single.out" 2>&1 ||
    { echo "single run failed"; cat "$work/log/single.out"; exit 1; }

export TOLVREK=$program
job=$(cd "$work" && sbatch --parsable --array=1-4 --cpus-per-task=1 "$script" "$work/in.mbox" "$work/shared" -c txt) ||
    { echo "sbatch failed"; exit 1; }
# Wait for the array and the merge job it queued.
for _ in $(seq 300); do
    [ -z "$(squeue -h 2>/dev/null)" ] && [ -f "$work/shared/manifest.jsonl" ] && break
    sleep 1
done

status=0
rm -rf "$work/shared/.manifests/merge.log"
if ! diff -r -x .manifests -x manifest.jsonl "$work/single" "$work/shared"; then
    echo "FAILED: the shards' outputs differ from the single run's"; status=1
fi
converted=$(grep -c '"status":"converted"' "$work/shared/manifest.jsonl" 2>/dev/null || echo 0)
indexes=$(grep '"status":"converted"' "$work/shared/manifest.jsonl" 2>/dev/null |
          sed 's/.*"index":\([0-9]*\).*/\1/' | sort -n | uniq | wc -l)
if [ "$converted" != 12 ] || [ "$indexes" != 12 ]; then
    echo "FAILED: the merged manifest has $converted converted lines for $indexes messages, not 12"
    status=1
fi
[ $status = 0 ] && echo "the array of 4 shards (job $job) gave the single run's 12 outputs and manifest"
exit $status
