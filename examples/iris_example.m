% Trains a tarvic forest on Fisher's iris data, predicts the held-out third, and writes
% the forest's text dump. Expects tarvic on the path and two variables set by the
% caller: data_file (the CSV) and dump_file (where the dump goes).
fid = fopen(data_file, 'r');
header = fgetl(fid);
fields = textscan(fid, '%f %f %f %f %s', 'Delimiter', ',');
fclose(fid);
X = single([fields{1:4}]);
[names, ~, species] = unique(fields{5});
labels = single(species - 1);
held_out = mod((1:rows(X))', 3) == 0;
printf('%s: %d samples, %d features, %d classes (%s)\n', data_file, rows(X), columns(X), ...
       numel(names), strjoin(names', ', '));

% 100 trees, depth up to 20, 2 features x 4 thresholds per split, bootstrap samples,
% probability 1 for the subsample mode (unused here), leaves of at least 1 sample.
forest = tarvic('new', numel(names), 100, 20, 2, 4, 0, 1.0, 1, 'classification');
tic;
nodes = tarvic('train', forest, X(~held_out, :), labels(~held_out), 2026);
train_seconds = toc;
tic;
shares = tarvic('test', forest, X(held_out, :));
test_seconds = toc;
[~, predicted] = max(shares, [], 2);
accuracy = mean(predicted - 1 == labels(held_out));
printf('trained on %d samples: %d nodes in %.1f ms\n', sum(~held_out), nodes, 1000 * train_seconds);
printf('held-out accuracy %.1f %% on %d samples, predicted in %.1f ms\n', 100 * accuracy, ...
       sum(held_out), 1000 * test_seconds);
shallow = tarvic('test', forest, X(held_out, :), 2);
[~, predicted] = max(shallow, [], 2);
printf('with every tree stopped after 2 levels: %.1f %%\n', 100 * mean(predicted - 1 == labels(held_out)));
tarvic('write', forest, dump_file);
printf('forest written to %s\n', dump_file);
tarvic('delete', forest);
