#!/bin/sh
# The Octave package as a user installs it: pkg install into a fresh package folder,
# pkg load, the class's built-in tests, and the plug-in it built gives the bits of the
# build's own. Usage: package.sh OCTAVE_CLI PACKAGE BUILT_PLUGIN_FOLDER
set -eu
octave=$1
package=$2
built=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
run() { "$octave" --no-gui --norc --no-history --eval "$1"; }
# Both package lists in the folder too: for root, pkg installs globally by default.
fresh="pkg prefix $work/packages $work/packages; pkg local_list $work/local_packages;
       pkg global_list $work/global_packages;"
forest="X = single(reshape(mod((1:6000) * 7919, 1000), 2000, 3) / 1000);
f = TarvicForest(X, X(:, 1) + X(:, 2) > 1, 'NumTrees', 20, 'Seed', 4);
bytes = tarvic('serialize', f.Handle);"

run "$fresh pkg install -local '$package';"
run "$fresh pkg load tarvic; assert(strncmp(which('tarvic'), '$work/packages', numel('$work/packages')));
     for name = {'TarvicForest', 'TarvicSlurm'}; [passed, all] = test(name{1}); assert(passed == all && all > 0); end
     $forest fid = fopen('package.bytes', 'w'); fwrite(fid, bytes); fclose(fid);"
run "addpath('$built'); $forest fid = fopen('package.bytes'); theirs = fread(fid, Inf, 'uint8=>uint8')'; fclose(fid);
     assert(isequal(theirs, bytes), 'the package''s plug-in trains another forest');"
echo "PASSED package"
