% TarvicForest takes data as they come: X of any numeric or logical type, labels of any
% type with their own class names, missing labels left out. Equivalent inputs give the
% same forest, byte for byte, under the same seed.
[X, index] = test_data(400, 5, 3);
bytes = @(f) tarvic('serialize', f.Handle);
reference = TarvicForest(X, index, 'NumTrees', 12, 'Seed', 5);
expect_equal(reference.ClassNames, single([0; 1; 2]), 'class names of single labels');

% Labels of every type, as a row or a column, and samples of every type.
names = {'setosa'; 'versicolor'; 'virginica'};
as_text = names(double(index) + 1);
glass = [1 2 3 5 6 7];  % classes that y - 1 would not number
cases = {
  'double row',   double(index'),             [0; 1; 2]
  'int8',         int8(index),                int8([0; 1; 2])
  'cellstr',      as_text,                    names
  'char matrix',  char(as_text),              char(names)
  'gapped codes', glass(double(index) + 1)',  glass(1:3)'
};
for k = 1:size(cases, 1)
  f = TarvicForest(X, cases{k, 2}, 'NumTrees', 12, 'Seed', 5);
  expect_equal(f.ClassNames, cases{k, 3}, ['class names of ' cases{k, 1}]);
  expect_equal(bytes(f), bytes(reference), ['forest of ' cases{k, 1} ' labels']);
  labels = predict(f, X(1:20, :));
  expect_equal(labels, f.ClassNames(double(index(1:20)) + 1, :), ['predicted ' cases{k, 1}]);
end
two = TarvicForest(X, index > 0, 'NumTrees', 4, 'Seed', 5);
expect_equal(two.ClassNames, [false; true], 'logical class names');
for samples = {double(X), X > 5, int16(X)}
  g = TarvicForest(samples{1}, index, 'NumTrees', 4, 'Seed', 5);
  h = TarvicForest(single(samples{1}), index, 'NumTrees', 4, 'Seed', 5);
  expect_equal(bytes(g), bytes(h), ['samples of ' class(samples{1})]);
end
expect_error(@() TarvicForest([1 2; 3 1e39], [0; 1]), 'TarvicForest:invalidSamples', ...
             'X(2,2) = 1e+39 lies beyond single precision''s range.');
expect_error(@() TarvicForest(X, index(1:10)), 'TarvicForest:invalidLabels', ...
             'Y has 10 labels for 400 samples.');
expect_error(@() TarvicForest(X, num2cell(index)), 'TarvicForest:invalidLabels');
% A cell's char matrix is no label (it was cut to its first row, with a warning per use);
% so is one of more dimensions.
kept_data = TarvicForest(X, as_text, 'NumTrees', 2, 'Seed', 5);
for bad = {['versicolor'; 'virginica '], repmat('setosa', [1 1 2])}
  labels = as_text;
  labels{3} = bad{1};
  lastwarn('');
  expect_error(@() TarvicForest(X, labels), 'TarvicForest:invalidLabels', sprintf(['Y{3} ' ...
               'holds a %s char array: a label in a cell is a single row of text.'], mat2str(size(bad{1}))));
  expect_error(@() growTrees(kept_data, 1, X, labels), 'TarvicForest:invalidLabels');
  assert(isempty(lastwarn()), 'a warning before the refusal');
end

% Missing labels are left out, with a count; NaN in X is a missing value and stays.
with_gaps = as_text;
with_gaps([3 50 51]) = {''};
lastwarn('');
f = TarvicForest(X, with_gaps, 'NumTrees', 12, 'Seed', 5);
[message, id] = lastwarn();
assert(strcmp(id, 'TarvicForest:missingLabels') && strcmp(message, ...
       '3 of 400 rows have a missing label and are left out.'));
kept = true(400, 1);
kept([3 50 51]) = false;
expect_equal(bytes(f), bytes(TarvicForest(X(kept, :), as_text(kept), 'NumTrees', 12, 'Seed', 5)), ...
             'forest without the rows of missing labels');
numeric_gaps = double(index);
numeric_gaps(7) = NaN;
warning('off', 'TarvicForest:missingLabels');
assert(numel(TarvicForest(X, numeric_gaps, 'NumTrees', 2).ClassNames) == 3);
holes = X;
holes(1:7:end, 2) = NaN;
scores = nthargout(2, @predict, TarvicForest(holes, index, 'NumTrees', 8), holes);
assert(all(isfinite(scores(:))));
warning('on', 'TarvicForest:missingLabels');

% ClassNames fixes the columns' order and may name a class the labels lack.
f = TarvicForest(X, as_text, 'NumTrees', 12, 'Seed', 5, 'ClassNames', {'virginica', 'unseen', 'setosa', 'versicolor'});
expect_equal(f.ClassNames, {'virginica'; 'unseen'; 'setosa'; 'versicolor'}, 'given class names');
[labels, scores] = predict(f, X(1:50, :));
[~, scores_ref] = predict(reference, X(1:50, :));
expect_equal(scores, [scores_ref(:, 3), zeros(50, 1), scores_ref(:, 1:2)], 'scores in the given order');
assert(iscellstr(labels) && isequal(size(labels), [50 1]));
expect_error(@() TarvicForest(X, as_text, 'ClassNames', {'setosa', 'virginica'}), ...
             'TarvicForest:unknownClass');
expect_error(@() TarvicForest(X, as_text, 'ClassNames', [1 2 3]), 'TarvicForest:invalidOption');

% The cost-sensitive types: Y is the value matrix, ClassNames names its columns.
[~, ~, values] = test_data(400, 5, 3);
f = TarvicForest(X, values, 'NodeType', 'costsensitive', 'NumTrees', 6, 'ClassNames', names);
labels = predict(f, X(1:30, :));
assert(iscellstr(labels) && mean(strcmp(labels, names(double(index(1:30)) + 1))) > 0.8);
expect_equal(TarvicForest(X, values, 'NodeType', 'costsensitivenaive', 'NumTrees', 2).ClassNames, ...
             [1; 2; 3], 'default class names of value columns');
expect_error(@() TarvicForest(X, values(:, 1:2), 'NodeType', 'costsensitive', 'ClassNames', names), ...
             'TarvicForest:invalidLabels');
% Their names are those that a file of the forest holds: none twice, none missing; a char
% matrix stays one.
expect_error(@() TarvicForest(X, values, 'NodeType', 'costsensitive', 'ClassNames', {'a'; 'b'; 'a'}), ...
             'TarvicForest:invalidOption', 'Option ''ClassNames'' must not name a class twice.');
expect_error(@() TarvicForest(X, values, 'NodeType', 'costsensitive', 'ClassNames', [1; NaN; 3]), ...
             'TarvicForest:invalidOption', 'Option ''ClassNames'' must not hold a missing value.');
naive = {'NodeType', 'costsensitivenaive', 'NumTrees', 2, 'Seed', 5};
f = TarvicForest(X, values, naive{:}, 'ClassNames', char(names));
expect_equal(f.ClassNames, char(names), 'class names of a char matrix');
expect_equal(predict(f, X(1:20, :)), char(predict(TarvicForest(X, values, naive{:}, ...
             'ClassNames', names), X(1:20, :))), 'labels of a char matrix');

% The Glass data as a user reads it: its classes 1, 2, 3, 5, 6, 7 stay those.
data = fullfile(fileparts(mfilename('fullpath')), '..', '..', 'data', 'glass.csv');
table = dlmread(data, ',', 1, 0);
f = TarvicForest(table(:, 1:9), table(:, 10), 'Seed', 1);
expect_equal(f.ClassNames, [1; 2; 3; 5; 6; 7], 'Glass class names');
[labels, scores] = predict(f, table(:, 1:9));
assert(isa(labels, 'double') && all(ismember(labels, [1 2 3 5 6 7])) && size(scores, 2) == 6);
assert(oobError(f) < 0.35);
