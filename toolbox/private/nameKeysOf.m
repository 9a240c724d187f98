function keys = nameKeysOf(names)
  % Class names as the keys that labelKeys gives for labels.
  keys = labelKeys(names, 'ClassNames');
end
