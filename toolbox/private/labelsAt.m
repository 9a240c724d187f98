function labels = labelsAt(names, index)
  % The class names at the indices (a column), index 0 standing for no label: NaN, a blank
  % row, '', <missing> or <undefined>, where the names' type has a missing value; 0 or
  % false where it has none (integer and logical names).
  index = index(:);
  known = index > 0;
  if ischar(names)
    labels = repmat(' ', numel(index), size(names, 2));
    labels(known, :) = names(index(known), :);
  elseif iscell(names)
    labels = repmat({''}, numel(index), 1);
    labels(known) = names(index(known));
  elseif isa(names, 'string') || isa(names, 'categorical')
    labels = names(max(index, 1));
    labels = labels(:);
    labels(~known) = missing;
  else
    labels = zeros(numel(index), 1, class(names));
    if isfloat(labels)
      labels(~known) = NaN;
    end
    labels(known) = names(index(known));
  end
end
