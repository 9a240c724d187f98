% Reads the forest that forest_example.m saved, in a process of its own, and predicts the
% same held-out rows with it. Expects data_file, label_column and model_file.
forest = TarvicForest.load(model_file);
[X, Y] = TarvicForest.readCsv(data_file, 'Label', label_column);
held_out = mod((1:size(X, 1))', 4) == 0;
labels = predict(forest, X(held_out, :));
fprintf('reloaded in a new process: %d trees, held-out accuracy %.2f %%, out-of-bag error %.4f\n', ...
        forest.NumTrees, 100 * mean(strcmp(labels, Y(held_out))), oobError(forest));
