#!/bin/sh
# Ctrl-C while growTrees runs: the session goes on, and the forest is as it was before the
# call, also after a batch had finished; no further batch reports. Usage: interrupt.sh
# OCTAVE_CLI FOLDER, FOLDER holding the plug-in and the class.
set -eu
octave=$1
folder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/in"
"$octave" --interactive --no-gui --norc --no-history <"$work/in" >"$work/log" 2>&1 &
pid=$!
exec 3>"$work/in"
cat >&3 <<SCRIPT
addpath('$folder');
X = rand(200000, 5); y = X(:, 1) + X(:, 2) > 1;
f = TarvicForest(X, y, 'NumTrees', 20, 'MaxDepth', 8, 'Seed', 1);
before = tarvic('serialize', f.Handle);
growTrees(f, 30000, 'Verbose', true);
SCRIPT
reports() { grep -c '^TarvicForest: [0-9]* of 30000 trees' "$work/log" || true; }
waited=0
while [ "$(reports)" -lt 2 ]; do
  sleep 0.2
  waited=$((waited + 1))
  if [ $waited -gt 600 ]; then
    echo "no progress reported"; cat "$work/log"; kill "$pid"; exit 1
  fi
done
kill -INT "$pid"
at_interrupt=$(reports)
cat >&3 <<SCRIPT
printf('AFTER %d %d\n', f.NumTrees, isequal(tarvic('serialize', f.Handle), before));
exit
SCRIPT
exec 3>&-
wait "$pid" || true
cat "$work/log"
grep -q 'AFTER 20 1$' "$work/log" || { echo "the forest changed, or the session ended"; exit 1; }
[ "$(reports)" -le $((at_interrupt + 1)) ] || { echo "batches went on after Ctrl-C"; exit 1; }
echo "PASSED interrupt"
