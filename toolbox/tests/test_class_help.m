% Help for the class, each public method and the plug-in, each with an example that runs.
% A method's help is read from the class file: Octave's help gives its own functions of
% the same names (delete, saveobj, loadobj) instead.
class_file = which('TarvicForest');
source = strsplit(fileread(class_file), "\n");
methods_with_help = {'predict', 'quantilePredict', 'oobError', 'oobPredict', 'predictorImportance', ...
                     'oobPermutedPredictorImportance', 'growTrees', 'save', 'load', 'write', ...
                     'disp', 'delete', 'saveobj', 'loadobj', 'trainPart', 'fromParts', ...
                     'submitSlurm', 'collectSlurm', 'readCsv', 'error', 'margin', ...
                     'meanMargin', 'oobMargin'};
texts = {get_help_text('TarvicForest'), get_help_text('tarvic'), get_help_text('TarvicSlurm')};
names = {'TarvicForest', 'tarvic', 'TarvicSlurm'};
for k = 1:numel(methods_with_help)
  at = find(~cellfun(@isempty, regexp(source, ['^\s*function .*\<' methods_with_help{k} '\('])), 1);
  assert(~isempty(at), ['no method ' methods_with_help{k}]);
  last = at + find(cellfun(@isempty, regexp(source(at + 1:end), '^\s*%')), 1) - 1;
  texts{end + 1} = strjoin(regexprep(source(at + 1:last), '^\s*%', ''), "\n"); %#ok<AGROW>
  names{end + 1} = methods_with_help{k}; %#ok<AGROW>
end
assert(~isempty(strfind(evalc('help TarvicForest.predict'), 'Labels and class scores')));
% Octave's help of TarvicForest.delete, .saveobj, .loadobj and .error is its own
% functions': the class's help tells what the class's do.
for call = {'delete(f) frees', 's = saveobj(f)', 'TarvicForest.loadobj(s)', 'error(f, X, Y) the'}
  assert(~isempty(strfind(regexprep(texts{1}, '\s+', ' '), call{1})), ['help TarvicForest lacks ' call{1}]);
end
assert(~isempty(strfind(evalc('help tarvic'), 'tarvic(''oob'', h, X, labels)')));

% The class's help names every public property and every error identifier that the
% toolbox's code or the plug-in raises, and none of the helpers.
class_help = texts{1};
mentions = @(word) ~isempty(regexp(class_help, ['\<' word '\>'], 'once'));
for name = properties('TarvicForest')'
  assert(mentions(name{1}), ['help TarvicForest does not list the property ' name{1}]);
end
toolbox = fileparts(class_file);
gateway = fullfile(fileparts(mfilename('fullpath')), '..', '..', 'gateway');
sources = [dir(fullfile(toolbox, '*.m')); dir(fullfile(toolbox, 'private', '*.m'))];
raised = {};
for k = 1:numel(sources)
  text = fileread(fullfile(sources(k).folder, sources(k).name));
  raised = [raised, regexp(text, '''(TarvicForest:\w+)''', 'tokens')]; %#ok<AGROW>
end
sources = [dir(fullfile(gateway, '*.cpp')); dir(fullfile(gateway, '*.h'))];
for k = find(cellfun(@isempty, regexp({sources.name}, '_test\.cpp$')))
  text = fileread(fullfile(sources(k).folder, sources(k).name));
  raised = [raised, regexp(text, '"(tarvic:\w+)"', 'tokens')]; %#ok<AGROW>
end
raised = unique(cellfun(@(token) token{1}, raised, 'UniformOutput', false));
assert(numel(raised) > 40, 'too few identifiers found: the sources moved?');
for id = raised
  assert(mentions(id{1}), ['help TarvicForest does not list ' id{1}]);
end
for helper = {'fromForest', 'planTraining', 'rebuild', 'TarvicSlurm.task'}
  assert(~mentions(helper{1}), ['help TarvicForest names the helper ' helper{1}]);
end

figure_was = get(0, 'defaultfigurevisible');
set(0, 'defaultfigurevisible', 'off');  % for the examples that plot
for k = 1:numel(texts)
  lines = strsplit(texts{k}, "\n");
  first = find(~cellfun(@isempty, regexp(lines, '^\s*Example')), 1);
  assert(~isempty(first), [names{k} ' has no example']);
  example = {};
  for j = first + 1:numel(lines)
    if isempty(regexp(lines{j}, '^\s{4,}\S', 'once'))
      break;
    end
    example{end + 1} = strtrim(lines{j}); %#ok<AGROW>
  end
  assert(numel(example) >= 1, [names{k} ': its example is empty']);
  if ~isempty(regexp(lines{first}, 'on a cluster', 'once')) || strcmp(names{k}, 'collectSlurm')
    continue;  % needs a Slurm cluster: its test is test_slurm.m
  end
  try
    evalc(strjoin(example, "\n"));
  catch failure
    error('%s: its example fails: %s', names{k}, failure.message);
  end
  close all;
end
set(0, 'defaultfigurevisible', figure_was);
