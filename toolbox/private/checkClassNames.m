function keys = checkClassNames(names, id, what)
  % The keys of class names (labelKeys's) that labels can be matched with: of a label type,
  % none missing, none twice; refused with the identifier id otherwise, what naming them.
  try
    [keys, missing] = labelKeys(names, what);
  catch failure
    error(id, '%s', failure.message);
  end
  if any(missing)
    error(id, '%s must not hold a missing value.', what);
  end
  if numel(unique(keys)) < numel(keys)
    error(id, '%s must not name a class twice.', what);
  end
end
