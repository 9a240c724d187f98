function check = checks(kind, varargin)
  % Option checks for parseOptions: each returns the value checked and converted, or
  % errors with what the value must be.
  switch kind
    case 'integer'  % checks('integer', low, high)
      low = varargin{1};
      high = varargin{2};
      check = @(v) integerIn(v, low, high);
    case 'number'  % checks('number', low, high): low < v <= high
      low = varargin{1};
      high = varargin{2};
      check = @(v) numberIn(v, low, high);
    case 'word'  % checks('word', {'a', 'b'}): one of the words, case-insensitive
      words = varargin{1};
      check = @(v) wordOf(v, words);
    case 'depth'  % 0 to 62, Inf for no limit
      check = @depth;
    case 'logical'
      check = @logicalScalar;
    case 'optional'  % checks('optional', check): [] or what check takes
      inner = varargin{1};
      check = @(v) optional(v, inner);
    case 'text'  % a char row or a string scalar, as char
      check = @textRow;
    case 'cellstr'  % a cellstr or a string array, as a cellstr row
      check = @cellstrRow;
    case 'either'  % checks('either', check, check): what the first takes, else the second
      first = varargin{1};
      second = varargin{2};
      check = @(v) either(v, first, second);
    case 'probabilities'  % a non-empty real vector in [0, 1], as a row
      check = @probabilities;
    case 'weights'  % a real vector of finite values of 0 or more, as a double column
      check = @weightVector;
    case 'prior'  % a real vector of finite values of 0 or more, not all 0, as a double row
      check = @priorVector;
    case 'costs'  % a real square matrix of finite values of 0 or more, its diagonal 0
      check = @costMatrix;
    case 'any'
      check = @(v) v;
  end
end

function v = weightVector(v)
  if ~(isnumeric(v) || islogical(v)) || ~isreal(v) || ~isvector(v) || issparse(v) ...
      || ~all(isfinite(v(:)) & v(:) >= 0)
    fail('a vector of weights, each finite and 0 or more');
  end
  v = double(v(:));
end

function v = priorVector(v)
  if ~isnumeric(v) || ~isreal(v) || ~isvector(v) || issparse(v) ...
      || ~all(isfinite(v(:)) & v(:) >= 0) || ~any(v(:) > 0)
    fail('a vector of priors, each finite and 0 or more, not all 0');
  end
  v = double(v(:)');
end

function v = costMatrix(v)
  if ~isnumeric(v) || ~isreal(v) || ndims(v) ~= 2 || size(v, 1) ~= size(v, 2) || isempty(v) ...
      || issparse(v) || ~all(isfinite(v(:)) & v(:) >= 0) || any(diag(v) ~= 0)
    fail(['a square matrix of costs C(i, j) of predicting class j for class i, each finite ' ...
          'and 0 or more, its diagonal 0']);
  end
  v = double(v);
end

function v = either(v, first, second)
  try
    v = first(v);
    return;
  catch firstFailure
  end
  try
    v = second(v);
  catch secondFailure
    fail('%s, or %s', firstFailure.message, secondFailure.message);
  end
end

function v = integerIn(v, low, high)
  if ~(isnumeric(v) || islogical(v)) || ~isscalar(v) || ~isreal(v) || v ~= round(v) ...
      || v < low || v > high
    if isinf(high)
      fail('an integer of at least %d', low);
    end
    fail('an integer from %d to %d', low, high);
  end
  v = double(v);
end

function v = numberIn(v, low, high)
  if ~isnumeric(v) || ~isscalar(v) || ~isreal(v) || ~(v > low && v <= high)
    fail('a number above %g and at most %g', low, high);
  end
  v = double(v);
end

function v = wordOf(v, words)
  if isa(v, 'string') && isscalar(v)
    v = char(v);
  end
  match = [];
  if ischar(v) && size(v, 1) == 1
    match = find(strcmpi(v, words), 1);
  end
  if isempty(match)
    fail('one of ''%s''', strjoin(words, ''', '''));
  end
  v = words{match};
end

function v = depth(v)
  if isnumeric(v) && isscalar(v) && v == Inf
    v = 62;
    return;
  end
  try
    v = integerIn(v, 0, 62);
  catch
    fail('an integer from 0 to 62, or Inf');
  end
end

function v = optional(v, check)
  if ~(isnumeric(v) && isempty(v))
    v = check(v);
  end
end

function v = probabilities(v)
  if ~isnumeric(v) || ~isreal(v) || isempty(v) || ~isvector(v) || ~all(v >= 0 & v <= 1)
    fail('probabilities: a vector of numbers from 0 to 1');
  end
  v = double(v(:)');
end

function v = logicalScalar(v)
  if ~(islogical(v) || isnumeric(v)) || ~isscalar(v) || ~(v == 0 || v == 1)
    fail('true or false');
  end
  v = logical(v);
end

function v = textRow(v)
  if isa(v, 'string') && isscalar(v)
    v = char(v);
  end
  if ~(ischar(v) && (isempty(v) || size(v, 1) == 1))
    fail('text');
  end
end

function v = cellstrRow(v)
  if isa(v, 'string')
    v = cellstr(v);
  end
  if ~iscellstr(v)
    fail('a cellstr');
  end
  v = v(:)';
end

function fail(varargin)
  error('checks:invalid', varargin{:});
end
