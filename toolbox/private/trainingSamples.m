function X = trainingSamples(X, what)
  % The samples as the plug-in takes them: a real, full, two-dimensional single matrix.
  % Doubles, integers and logicals are converted; a finite double beyond single
  % precision's range is refused rather than made infinite. NaN stays a missing value.
  if ~(isnumeric(X) || islogical(X)) || ~isreal(X) || ndims(X) ~= 2
    error('TarvicForest:invalidSamples', ...
          '%s must be a real two-dimensional numeric or logical matrix, one row per sample.', what);
  end
  if issparse(X)
    X = full(X);
  end
  if isa(X, 'double')
    beyond = isfinite(X) & abs(X) > realmax('single');
    if any(beyond(:))
      [row, column] = find(beyond, 1);
      error('TarvicForest:invalidSamples', ...
            '%s(%d,%d) = %g lies beyond single precision''s range.', what, row, column, X(row, column));
    end
  end
  X = single(X);  % no copy when X is single already
end
