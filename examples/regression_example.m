% A regression forest on a CSV file with a numeric response: held-out R² and mean squared
% error, the out-of-bag error, a 10-90 % quantile band and how often it holds the held-out
% responses, the most important predictors, and a picture:
%   <picture_prefix>_quantiles.png  held-out responses against their predicted medians,
%                                   each with its 10-90 % band
% Expects data_file, response_column and picture_prefix from its caller.
[X, y, predictors] = TarvicForest.readCsv(data_file, 'Label', response_column);
held_out = mod((1:size(X, 1))', 4) == 0;
[~, name] = fileparts(data_file);
fprintf('%s: %d rows, %d predictors, response %s\n', data_file, size(X, 1), size(X, 2), ...
        response_column);

forest = TarvicForest(X(~held_out, :), y(~held_out), 'Method', 'regression', ...
                      'PredictorNames', predictors, 'Seed', 2026);
disp(forest);
truth = y(held_out);
[fit, spread] = predict(forest, X(held_out, :));
mse = mean((fit - truth) .^ 2);
fprintf('held out (%d rows): R^2 %.3f, mean squared error %.1f, mean spread of the trees %.1f\n', ...
        numel(truth), 1 - mse / mean((truth - mean(truth)) .^ 2), mse, mean(spread));
fprintf('out-of-bag mean squared error %.1f\n', oobError(forest));
band = quantilePredict(forest, X(held_out, :), 'Quantile', [0.1 0.5 0.9]);
inside = truth >= band(:, 1) & truth <= band(:, 3);
fprintf('the 10-90 %% band holds %.1f %% of the held-out responses (median width %.1f)\n', ...
        100 * mean(inside), median(band(:, 3) - band(:, 1)));

[importance, stderr] = oobPermutedPredictorImportance(forest);
[~, order] = sort(importance, 'descend');
fprintf('the most important predictors (out-of-bag permutation, in squared error):\n');
for j = order(1:min(4, end))
  fprintf('  %-6s %8.1f +- %.1f\n', predictors{j}, importance(j), stderr(j));
end

device = '-dpng';
if exist('OCTAVE_VERSION', 'builtin')
  graphics_toolkit('gnuplot');  % headless, straight into a PNG file
  device = '-dpngcairo';
  warning('off', 'print:nogs');
end
figure('visible', 'off', 'position', [0 0 640 560]);
% Each row's band as a vertical bar at its predicted median: one line, broken by NaN.
bars_x = [band(:, 2), band(:, 2), NaN(size(truth))]';
bars_y = [band(:, 1), band(:, 3), NaN(size(truth))]';
plot(bars_x(:), bars_y(:), '-', 'color', [0.6 0.72 0.9], 'linewidth', 2);
hold on;
plot(band(inside, 2), truth(inside), 'o', 'color', [0 0.35 0.8], 'markerfacecolor', [0 0.35 0.8]);
plot(band(~inside, 2), truth(~inside), 'o', 'color', [0.85 0.2 0.1], 'markerfacecolor', [0.85 0.2 0.1]);
limits = [min([band(:); truth]), max([band(:); truth])];
plot(limits, limits, 'k--');
hold off;
axis([limits, limits]);
xlabel(sprintf('predicted %s: median and 10-90 %% band', response_column));
ylabel(sprintf('held-out %s', response_column));
legend('10-90 % band', 'inside its band', 'outside', 'prediction = response', 'location', 'northwest');
title(sprintf('%s: %.0f %% of %d held-out responses inside their band', name, 100 * mean(inside), ...
              numel(truth)));
print(device, '-r90', [picture_prefix '_quantiles.png']);
close;
fprintf('picture: %s_quantiles.png\n', picture_prefix);
