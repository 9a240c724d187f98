% Three pictures of forests on a CSV data set, drawn headless into PNG files:
%   <picture_prefix>_error.png       out-of-bag error against the number of trees, beside
%                                    the error on held-out rows
%   <picture_prefix>_levels.png      held-out accuracy against the level limit
%   <picture_prefix>_importance.png  both importances, with the predictors' names
% Expects data_file, label_column and picture_prefix from its caller.
[X, Y, predictors] = TarvicForest.readCsv(data_file, 'Label', label_column);
held_out = mod((1:size(X, 1))', 4) == 0;
[~, name] = fileparts(data_file);
device = '-dpng';
if exist('OCTAVE_VERSION', 'builtin')
  graphics_toolkit('gnuplot');  % draws without a display,
  device = '-dpngcairo';        % straight into PNG files (no Ghostscript needed)
  warning('off', 'print:nogs');
end

% Error against the forest's size: the out-of-bag curve of one forest, and the held-out
% error of its first k trees, both from one pass over the trees.
forest = TarvicForest(X(~held_out, :), Y(~held_out), 'NumTrees', 200, 'Seed', 1);
held_out_error = error(forest, X(held_out, :), Y(held_out), 'Mode', 'cumulative');
figure('visible', 'off', 'position', [0 0 640 480]);
trees = 1:forest.NumTrees;
plot(trees, oobError(forest, 'Mode', 'cumulative'), '-', trees, held_out_error, '-');
xlabel('trees');
ylabel('error');
legend('out of bag', 'held out');
title(sprintf('%s: error against the number of trees', name));
print(device, '-r90', [picture_prefix '_error.png']);
close;

% Held-out accuracy of the same forest, every tree stopped after k levels.
levels = 0:2:30;
accuracy = arrayfun(@(k) mean(strcmp(predict(forest, X(held_out, :), 'Levels', k), Y(held_out))), ...
                    levels);
figure('visible', 'off', 'position', [0 0 640 480]);
plot(levels, 100 * accuracy, 'o-');
xlabel('level limit');
ylabel('held-out accuracy (%)');
title(sprintf('%s: accuracy against the level limit', name));
print(device, '-r90', [picture_prefix '_levels.png']);
close;

% Importances, named: impurity (fast, biased to many distinct values) and permutation.
forest = TarvicForest(X(~held_out, :), Y(~held_out), 'PredictorNames', predictors, 'Seed', 1);
impurity = predictorImportance(forest);
permuted = oobPermutedPredictorImportance(forest);
figure('visible', 'off', 'position', [0 0 640 160 + 22 * numel(predictors)]);
barh([impurity / max(impurity); permuted / max(permuted)]');
set(gca, 'ytick', 1:numel(predictors), 'yticklabel', predictors, 'ydir', 'reverse', ...
        'ylim', [0.5, numel(predictors) + 0.5]);
xlabel('importance, scaled to the largest');
legend('impurity', 'out-of-bag permutation', 'location', 'southoutside', 'orientation', 'horizontal');
title(sprintf('%s: importance of the predictors', name));
print(device, '-r90', [picture_prefix '_importance.png']);
close;
fprintf('pictures: %s_{error,levels,importance}.png\n', picture_prefix);
