#!/bin/bash
# One pellavine-cli run split over a Slurm array job: task K of an array 0-(N-1) takes shard
# K/N of the pictures and keeps to its share of the account's pace (qps/N).
#   PELLAVINE_INPUT=/shared/scans PELLAVINE_OUTPUT=/shared/answers PELLAVINE_QPS=10 \
#     sbatch --array=0-3 pellavine-batch.sbatch
# Input and output lie on storage that every node sees; the shards share the output folder.
# The keys come from PELLAVINE_API_KEY and PELLAVINE_SECRET_KEY in the environment sbatch is
# run from (it passes it on; never put keys on a command line, which others can read); hosts
# and certificate authority from config.cfg in ~/.config/pellavine on the nodes.
# PELLAVINE_QPS, the account's rate, else config.cfg's [service] qps.
# PELLAVINE_CLI, the program (default: pellavine-cli on PATH). Arguments after the script's
# name go to it: sbatch --array=0-3 pellavine-batch.sbatch -k form --table xlsx
#SBATCH --job-name=pellavine
#SBATCH --array=0-3
#SBATCH --cpus-per-task=1
#SBATCH --output=pellavine-%A_%a.log
set -euo pipefail

: "${PELLAVINE_INPUT:?set PELLAVINE_INPUT to the folder of pictures}"
: "${PELLAVINE_OUTPUT:?set PELLAVINE_OUTPUT to the folder for the answers}"

# N is the array's size. Tasks run again alone (sbatch --array=2) give N in PELLAVINE_SHARDS;
# otherwise an array other than 0-(N-1) would leave items out, and is refused.
if [[ -n ${PELLAVINE_SHARDS:-} ]]; then
  shards=$PELLAVINE_SHARDS
elif ((SLURM_ARRAY_TASK_MIN == 0 && SLURM_ARRAY_TASK_COUNT == SLURM_ARRAY_TASK_MAX + 1)); then
  shards=$SLURM_ARRAY_TASK_COUNT
else
  echo "pellavine-batch: the array must be 0-(N-1), or set PELLAVINE_SHARDS=N" >&2
  exit 2
fi

qps=()
if [[ -n ${PELLAVINE_QPS:-} ]]; then
  qps=(--qps "$PELLAVINE_QPS")
fi
exec "${PELLAVINE_CLI:-pellavine-cli}" --shard "$SLURM_ARRAY_TASK_ID/$shards" "${qps[@]}" "$@" \
  -O "$PELLAVINE_OUTPUT" "$PELLAVINE_INPUT"
