function n = classCount(names)
  % The number of class names: rows of a char matrix, elements otherwise.
  if ischar(names)
    n = size(names, 1);
  else
    n = numel(names);
  end
end
