#!/bin/sh
# Ctrl-C while a long call runs in batches: the session goes on, no further batch reports,
# and what the call was to change is as it was. growTrees leaves the forest as it was
# before the call, also after a batch had finished; predict, the out-of-bag pass and the
# permutation importance return within a batch.
# Usage: interrupt.sh OCTAVE_CLI FOLDER, FOLDER holding the plug-in and the class.
set -eu
octave=$1
folder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# interrupted SETUP CALL REPORT CHECK: runs SETUP, then CALL, which reports lines that
# start with REPORT; after two of them, Ctrl-C; then CHECK must print a line "AFTER ... 1".
interrupted() {
  rm -f "$work/in" "$work/log"
  mkfifo "$work/in"
  : >"$work/log"  # counted before the session's own redirection may have made it
  "$octave" --interactive --no-gui --norc --no-history <"$work/in" >"$work/log" 2>&1 &
  pid=$!
  exec 3>"$work/in"
  printf "addpath('%s');\n%s\n%s\n" "$folder" "$1" "$2" >&3
  waited=0
  while [ "$(reports "$3")" -lt 2 ]; do
    sleep 0.2
    waited=$((waited + 1))
    if [ $waited -gt 600 ]; then
      echo "no progress reported"; cat "$work/log"; kill "$pid"; exit 1
    fi
  done
  kill -INT "$pid"
  at_interrupt=$(reports "$3")
  printf "%s\nexit\n" "$4" >&3
  exec 3>&-
  wait "$pid" || true
  cat "$work/log"
  grep -q 'AFTER .* 1$' "$work/log" || { echo "the results changed, or the session ended"; exit 1; }
  [ "$(reports "$3")" -le $((at_interrupt + 1)) ] || { echo "batches went on after Ctrl-C"; exit 1; }
}
reports() { grep -c "^$1" "$work/log" || true; }

interrupted "X = rand(200000, 5); y = X(:, 1) + X(:, 2) > 1;
f = TarvicForest(X, y, 'NumTrees', 20, 'MaxDepth', 8, 'Seed', 1);
before = tarvic('serialize', f.Handle);" \
  "growTrees(f, 30000, 'Verbose', true);" \
  'TarvicForest: [0-9]* of 30000 trees' \
  "printf('AFTER %d %d\n', f.NumTrees, isequal(tarvic('serialize', f.Handle), before));"

# The prediction's output keeps its earlier value: the call did not finish.
interrupted "X = rand(20000, 5); y = X(:, 1) + X(:, 2) > 1;
f = TarvicForest(X, y, 'NumTrees', 300, 'Seed', 1); many = rand(4e6, 5, 'single'); labels = 'none';" \
  "labels = predict(f, many, 'Verbose', true);" \
  'TarvicForest: predict, [0-9]* of 4000000 rows' \
  "printf('AFTER %s %d\n', labels, strcmp(labels, 'none'));"

# The out-of-bag pass and the permutation importance go in batches of trees: their outputs
# keep their earlier values.
interrupted "X = rand(100000, 3); y = X(:, 1) + X(:, 2) > 1;
f = TarvicForest(X, y, 'NumTrees', 4000, 'Seed', 1); labels = 'none';" \
  "labels = oobPredict(f, 'Verbose', true);" \
  'TarvicForest: oobPredict, out of bag, [0-9]* of 4000 trees' \
  "printf('AFTER %s %d\n', labels, strcmp(labels, 'none'));"

interrupted "X = rand(100000, 8); y = X(:, 1) + X(:, 2) > 1;
f = TarvicForest(X, y, 'NumTrees', 600, 'Seed', 1); imp = 'none';" \
  "imp = oobPermutedPredictorImportance(f, 'Verbose', true);" \
  'TarvicForest: oobPermutedPredictorImportance, importance, [0-9]* of 600 trees' \
  "printf('AFTER %s %d\n', imp, strcmp(imp, 'none'));"
echo "PASSED interrupt"
