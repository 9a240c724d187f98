#!/bin/sh
# Runs test_slurm.m on a Slurm cluster: by default a private single-node cluster that it
# starts on this machine (.ci/slurm/start) and stops again, whatever the test did; with
# TARVIC_SLURM_WORK set, the cluster that SLURM_CONF (or the system) names, with that folder
# for the jobs' files (on a file system the nodes share, as are Octave and the plug-in).
# Usage: slurm.sh OCTAVE_CLI PLUGIN_FOLDER HELPER_FOLDERS...
set -eu
octave=$1
plugin=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
path="addpath('$plugin');"
for folder in "$@"; do path="$path addpath('$folder');"; done
run() { "$octave" --no-gui --norc --no-history --eval "$path work = '$1'; test_slurm; printf('PASSED slurm\n');"; }

if [ -n "${TARVIC_SLURM_WORK:-}" ]; then
  work=$(mktemp -d "$TARVIC_SLURM_WORK/tarvic-test.XXXXXX")
  run "$work"
  rm -rf "$work"
  exit 0
fi

# Short: Slurm's sockets live under the state folder.
state=$(mktemp -d /tmp/tarvic-slurm.XXXXXX)
chmod 755 "$state"  # munged wants its socket's folders searchable by all
trap '"$repo/.ci/slurm/stop" "$state/cluster" >/dev/null 2>&1 || true; rm -rf "$state"' EXIT
# A port pair of its own, beside a cluster of the developer's on the default one.
export TARVIC_SLURM_PORT=${TARVIC_SLURM_PORT:-6927}
started=$("$repo/.ci/slurm/start" "$state/cluster")
eval "$started"
run "$state"
