% From a CSV file with text labels to a forest: labels and scores of held-out rows, the
% out-of-bag error, importances, and a saved file that reload_example.m reads in a new
% process. Expects three variables from its caller: data_file (the CSV), label_column
% (the name of its label column) and model_file (where the forest goes).
[X, Y, predictors] = TarvicForest.readCsv(data_file, 'Label', label_column);
held_out = mod((1:size(X, 1))', 4) == 0;
fprintf('%s: %d rows, %d predictors, %d classes\n', data_file, size(X, 1), size(X, 2), ...
        numel(unique(Y)));

tic;
forest = TarvicForest(X(~held_out, :), Y(~held_out), 'PredictorNames', predictors, 'Seed', 2026);
fprintf('trained on %d rows in %.2f s:\n', sum(~held_out), toc);
disp(forest);

[labels, scores] = predict(forest, X(held_out, :));
fprintf('held-out accuracy %.2f %% on %d rows; the first three:\n', ...
        100 * mean(strcmp(labels, Y(held_out))), sum(held_out));
rows = find(held_out);
for k = 1:3
  fprintf('  row %d: %s (score %.2f; true %s)\n', rows(k), labels{k}, max(scores(k, :)), Y{rows(k)});
end
fprintf('out-of-bag error %.4f\n', oobError(forest));

[importance, stderr] = oobPermutedPredictorImportance(forest);
[~, order] = sort(importance, 'descend');
fprintf('the most important predictors (out-of-bag permutation):\n');
for j = order(1:min(5, end))
  fprintf('  %-8s %.4f +- %.4f\n', predictors{j}, importance(j), stderr(j));
end

save(forest, model_file);
fprintf('saved to %s\n', model_file);
