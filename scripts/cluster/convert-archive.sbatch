#!/bin/bash
# Converts one mailbox on a Slurm cluster: one shard per array task, every task into
# the same shared folder, then one job that merges the shards' manifests.
#
#   sbatch --array=1-N scripts/cluster/convert-archive.sbatch SOURCE DESTFOLDER [PARAMS...]
#
# SOURCE and DESTFOLDER must be on storage every node sees. TOLVREK names the program
# (default: tolvrek on the PATH). A requeued task resumes from its own manifest.
#SBATCH --job-name=tolvrek-convert
#SBATCH --cpus-per-task=2
#SBATCH --output=tolvrek-convert-%A_%a.log
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: sbatch --array=1-N $0 SOURCE DESTFOLDER [PARAMS...]" >&2
    exit 64
fi
source=$1
dest=$2
shift 2
tolvrek=${TOLVREK:-tolvrek}
manifests=$dest/.manifests
mkdir -p "$manifests"

if [ "${1:-}" = "--merge" ]; then
    # The merge job: every shard's manifest, in shard order, into one file.
    merged=$dest/manifest.jsonl.part.$$
    : > "$merged"
    for shard in $(ls "$manifests" | grep -E '^shard-[0-9]+\.jsonl$' | sort -t- -k2 -n); do
        cat "$manifests/$shard" >> "$merged"
    done
    mv -f "$merged" "$dest/manifest.jsonl"
    exit 0
fi

task=${SLURM_ARRAY_TASK_ID:?run this script as a job array (sbatch --array=1-N)}
count=${SLURM_ARRAY_TASK_COUNT:?}
first=${SLURM_ARRAY_TASK_MIN:-1}
shard=$((task - first + 1))

# The first task queues the merge, to run once every task has ended.
if [ "$shard" = 1 ]; then
    sbatch --dependency="afterany:${SLURM_ARRAY_JOB_ID}" --job-name=tolvrek-merge \
        --output="$manifests/merge.log" "$0" "$source" "$dest" --merge
fi

status=0
"$tolvrek" --convert-all --workers "${SLURM_CPUS_PER_TASK:-1}" \
    --shard "$shard/$count" --manifest "$manifests/shard-$shard.jsonl" --resume \
    "$source" "$dest" "$@" || status=$?
exit $status
