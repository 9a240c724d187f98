% A command is the whole word, exactly, case-sensitive.
[X, labels] = test_data(40, 3, 2);
h = new_forest(2, 2);
tarvic('train', h, X, labels, 5);
before = tarvic('test', h, X);

words = {'Train', 'train ', 'trainx', 'tra', 'TEST', 'tes', 'writes', 'Delete', 'delet', ...
         'new ', '', repmat('x', 1, 100)};
for k = 1:numel(words)
  % With a valid handle: nothing happens, and asked for an output it refuses.
  tarvic(words{k}, h, X, labels);
  try
    r = tarvic(words{k}, h);
    error('command_words:output', 'word "%s" returned a value', words{k});
  catch err
    assert(strcmp(err.identifier, 'tarvic:tooManyOutputs'), err.message);
  end
  % With an invalid handle: the handle error.
  expect_error(@() tarvic(words{k}, uint64(1)), 'tarvic:invalidHandle', ...
               'tarvic: Handle not valid.');
end
expect_equal(tarvic('test', h, X), before, 'prediction after unknown words');

% A command word that is not text.
expect_error(@() tarvic(1, h), 'tarvic:commandNotText');
expect_error(@() tarvic({'test'}, h, X), 'tarvic:commandNotText');
expect_error(@() tarvic(), 'tarvic:notEnoughInputs');
expect_error(@() tarvic('anything'), 'tarvic:notEnoughInputs');
tarvic('delete', h);
