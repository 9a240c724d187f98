% More rows than a float counts one by one (2^24): training takes them, "info" and the dump
% count the forest's nodes and the roots' samples, and a saved model (format version 5)
% loads to the same forest. About a gigabyte: one thread, and no sanitizer build.
n = 2^24 + 5;
X = single(mod((0:n - 1)', 1000));
labels = zeros(n, 1, 'single');
labels(1:3) = 1;  % 2^24 + 2 of class 0
previous = tarvic('threads', 1);
h = tarvic('new', 2, 2, 2, 1, 1, 2, 1, 1, 'classification');  % all samples, 2 levels
[nodes, ~, threads] = tarvic('train', h, X, labels, 5);
assert(isequal(threads, [1 1]));
info = tarvic('info', h);
assert(info.nodes == nodes && isequal(info.trees, [0 1]));

dump = [tempname() '.txt'];
tarvic('write', h, dump);
lines = strsplit(fileread(dump), "\n");
delete(dump);
nodeLines = lines(~cellfun(@isempty, regexp(lines, '^\d+ \| ', 'once')));
assert(numel(nodeLines) == nodes);
roots = nodeLines(strncmp(nodeLines, '0 | ', 4));
assert(numel(roots) == 2 && all(strncmp(roots, '0 | 1.67772e+07 0 | ', 20)));

model = [tempname() '.tvf'];
tarvic('save', h, model);
file = fopen(model, 'r');
fseek(file, 8, 'bof');
version = fread(file, 1, 'uint32');
fclose(file);
assert(version == 5);
loaded = tarvic('load', model);
delete(model);
expect_equal(tarvic('info', loaded), info, 'info of the loaded forest');
rows = X(1:5000);
expect_equal(tarvic('test', loaded, rows), tarvic('test', h, rows), 'loaded prediction');
tarvic('delete', h);
tarvic('delete', loaded);
tarvic('threads', previous);
