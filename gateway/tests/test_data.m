function [X, labels, values] = test_data(rows, features, classes)
  % A fixed synthetic problem: class = which third the sum of the first two features
  % falls in, some labels noisy; values: one row of per-class values per sample.
  rand('state', 7);
  X = single(rand(rows, features) * 10);
  s = X(:, 1) + X(:, min(2, features));
  labels = single(min(classes - 1, floor(s / (20 / classes))));
  noisy = rand(rows, 1) < 0.1;
  labels(noisy) = single(floor(rand(sum(noisy), 1) * classes));
  values = single(rand(rows, classes) * 0.2);
  values(sub2ind(size(values), (1:rows)', double(labels) + 1)) = 1;
end
