classdef TarvicSlurm
  % TarvicSlurm  Training a TarvicForest on a Slurm cluster, in parts: the code behind
  %   TarvicForest.submitSlurm and TarvicForest.collectSlurm, whose help tells how to use
  %   them.
  %
  %   job = TarvicSlurm.submit(X, Y, folder, Name, Value, ...)  is TarvicForest.submitSlurm
  %   f = TarvicSlurm.collect(folder, Name, Value, ...)         is TarvicForest.collectSlurm
  %   TarvicSlurm.task(folder, step)  runs a step of the training, as the job script does:
  %                                   'part' (the array task's part), 'merge' or 'retry'
  %
  %   A training's folder holds training.mat (the data, the forest's options and fields,
  %   the cluster's settings), the job script tarvic-job.sh, rounds.txt (per round of jobs:
  %   their ids and parts), attempts.txt (per part: the trainings submitted), parts/ (a
  %   model file per part), logs/, and at the end forest.tvf (the merged forest) or
  %   failed.txt (why parts or a step failed). Each file is written as <name>.partial and
  %   renamed when whole, and submit renames training.mat last. Every job runs the same
  %   script: an array task trains its part; the merge job (once all tasks succeeded) and
  %   the retry job (once one did not) check the parts, and merge them or train the bad
  %   ones again.
  %
  %   Example (on a cluster's login node):
  %     X = rand(20000, 10);
  %     job = TarvicSlurm.submit(X, X(:, 1) > 0.5, fullfile(pwd, 'forest-job'), 'Tasks', 4);
  %     f = TarvicSlurm.collect(job.Folder);
  %
  %   See also TarvicForest.

  methods (Static)
    function job = submit(X, Y, folder, varargin)
      % TarvicSlurm.submit  Writes the training into folder and submits its first round.
      %   See TarvicForest.submitSlurm.
      %
      %   Example (on a cluster's login node):
      %     job = TarvicSlurm.submit(rand(1000, 3), rand(1000, 1) > 0.5, fullfile(pwd, 'job'));
      [clusterArgs, trainingArgs] = splitOptions(varargin);
      cluster = parseOptions(clusterArgs, clusterOptions(), 'submitSlurm');
      training = TarvicForest.planTraining(X, Y, trainingArgs, 'submitSlurm');
      options = training.Options;
      if cluster.Tasks > options.NumTrees
        error('TarvicForest:invalidOption', 'Option ''Tasks'' must be at most NumTrees (%d).', ...
              options.NumTrees);
      end
      folder = absoluteFolder(folder);
      if any(folder == '\')
        error('TarvicForest:invalidFolder', ['sbatch reads a backslash in a log file''s path ' ...
              'as an escape, so the jobs could not write their logs in %s: give a folder ' ...
              'without one.'], folder);
      end
      files = slurmFiles(folder);
      seed = training.Seed;
      rerun = hasFile(files.training);
      if rerun
        % A rerun: the same training, whose good parts stay.
        before = readTraining(folder);
        if ~strcmp(before.Fingerprint, training.Fingerprint) ...
            || ~isequal(before.Parameters, training.Parameters) ...
            || (~isempty(options.Seed) && before.Seed ~= options.Seed) || before.Tasks ~= cluster.Tasks
          error('TarvicForest:folderInUse', ['%s holds another training (other data, options, ' ...
                'seed or tasks); give a new folder.'], folder);
        end
        seed = before.Seed;
        % A round that still runs would have its parts trained twice, and its retries reset.
        queued = queuedJobs(folder);
        if ~isempty(queued)
          error('TarvicForest:trainingRunning', ['Jobs of the training in %s are still queued ' ...
                'or running (%s): collectSlurm waits for them; scancel them before submitting ' ...
                'again.'], folder, strjoin(queued, '; '));
        end
      elseif exist(folder, 'dir') && ~onlyLeftovers(folder)
        error('TarvicForest:folderInUse', '%s is not empty; give a new folder.', folder);
      end
      made = makeFolders({folder, files.parts, files.logs});
      first = round(linspace(0, options.NumTrees, cluster.Tasks + 1));
      saved = struct('Samples', training.Samples, 'Labels', training.Labels, 'Seed', seed, ...
                     'Fingerprint', training.Fingerprint, 'Parameters', {training.Parameters}, ...
                     'Ranges', [first(1:end - 1)', diff(first)'], 'Tasks', cluster.Tasks, ...
                     'Retries', cluster.Retries, 'KeepData', options.KeepData, ...
                     'Fields', training.Fields, 'Cluster', encodeValue(clusterSettings(cluster)));
      settings = decodeValue(saved.Cluster, 1);
      try
        % Every file is whole before anything is submitted, and training.mat, which makes
        % the folder a training, takes its place last: a submit that stops part-way leaves
        % no training behind.
        saveTraining(partial(files.training), saved);
        writeJobScript(files.script, folder, settings.program, settings.path);
        missing = find(~goodParts(folder, saved)) - 1;
        writeAttempts(folder, addAttempt(zeros(1, cluster.Tasks), missing));
        removeFile(files.failed);
        renameFile(partial(files.training), files.training);
      catch failure
        leftovers = {partial(files.training), partial(files.script), partial(files.attempts)};
        if ~rerun
          leftovers = [leftovers, {files.script, files.attempts}];
        end
        for name = leftovers
          if hasFile(name{1})
            removeFile(name{1});
          end
        end
        for k = numel(made):-1:1
          [~] = rmdir(made{k});  % the folders this call made, where still empty
        end
        rethrow(failure);
      end
      job = struct('Folder', folder, 'Seed', seed, 'Tasks', cluster.Tasks, 'Parts', missing, ...
                   'ArrayJob', '', 'MergeJob', '', 'RetryJob', '');
      if isempty(missing) && hasFile(files.forest)
        return;  % done already
      end
      if isempty(missing)
        TarvicSlurm.task(folder, 'merge');  % every part is there: merge them here
        return;
      end
      submitted = submitRound(folder, settings, missing);
      job.ArrayJob = submitted.array;
      job.MergeJob = submitted.merge;
      job.RetryJob = submitted.retry;
    end

    function f = collect(folder, varargin)
      % TarvicSlurm.collect  Waits for the merged forest and loads it.
      %   See TarvicForest.collectSlurm.
      %
      %   Example (on a cluster's login node):
      %     f = TarvicSlurm.collect(fullfile(pwd, 'job'), 'Wait', false);
      options = parseOptions(varargin, {'Wait', true, checks('logical');
                                        'Timeout', Inf, checks('number', 0, Inf)}, 'collectSlurm');
      folder = absoluteFolder(folder);
      files = slurmFiles(folder);
      training = readTraining(folder, 'Tasks', 'KeepData');
      started = tic();
      reported = -1;
      idle = 0;
      failures = 0;
      while true
        if hasFile(files.forest)
          f = loadForest(files, training.KeepData);
          return;
        end
        if hasFile(files.failed)
          error('TarvicForest:slurmFailed', '%s', strtrim(fileread(files.failed)));
        end
        done = numel(entries(files.parts, '^part-\d+\.tvf$'));
        % A failed query says nothing of the jobs: a few more looks, never "stalled".
        [queued, failure] = queuedJobs(folder, ~options.Wait || failures >= 9);
        failures = (failures + 1) * ~isempty(failure);
        if ~options.Wait
          if isempty(queued)
            queued = {'none'};
          end
          fprintf('%s: %d of %d parts done; queued or running: %s\n', folder, done, ...
                  training.Tasks, strjoin(queued, '; '));
          f = [];
          return;
        end
        if done ~= reported
          fprintf('TarvicForest: %d of %d parts done\n', done, training.Tasks);
          flushOutput();
          reported = done;
        end
        % A few looks at an empty queue, since a finished step submits the next.
        idle = (idle + 1) * (isempty(queued) && isempty(failure));
        if idle >= 5
          error('TarvicForest:slurmStalled', ['No job of the training in %s is queued or ' ...
                'running, and it has no merged forest: submit it again (submitSlurm, the ' ...
                'same way) to train the missing parts.'], folder);
        end
        if toc(started) > options.Timeout
          error('TarvicForest:slurmTimeout', 'The training in %s took longer than %g s.', ...
                folder, options.Timeout);
        end
        pause(0.5);
      end
    end
  end

  methods (Static, Hidden)
    function task(folder, step)
      % TarvicSlurm.task  One step of a training on a cluster, as its job script runs it:
      %   'part' (the array task's part), 'merge' or 'retry'.
      %
      %   Example (in a job of the training):
      %     TarvicSlurm.task(getenv('TARVIC_FOLDER'), 'merge');
      files = slurmFiles(folder);
      switch step
        case 'part'
          training = readTraining(folder);
          part = str2double(getenv('SLURM_ARRAY_TASK_ID'));
          cpus = str2double(getenv('SLURM_CPUS_PER_TASK'));
          if ~isnan(cpus)
            tarvic('threads', cpus);
          end
          range = training.Ranges(part + 1, :);
          forest = tarvic('new', training.Parameters{:});
          freeing = onCleanup(@() tarvic('delete', forest)); %#ok<NASGU>
          tarvic('train', forest, training.Samples, training.Labels, training.Seed, ...
                 range(1), range(2));
          tarvic('save', forest, partFile(folder, part));
        case {'merge', 'retry'}
          try
            supervise(folder);
          catch failure
            reportFailedStep(folder, step, failure);
            rethrow(failure);
          end
        otherwise
          error('TarvicForest:invalidArgument', 'No step ''%s'' of a training on a cluster.', step);
      end
    end
  end
end

% The cluster's options, and how the jobs run.

function [clusterArgs, trainingArgs] = splitOptions(args)
  % The name-value pairs of the cluster, and those of the training.
  names = clusterOptions();
  isCluster = false(size(args));
  for k = 1:2:numel(args) - 1
    if (ischar(args{k}) || isa(args{k}, 'string')) && any(strcmpi(char(args{k}), names(:, 1)))
      isCluster(k:k + 1) = true;
    end
  end
  clusterArgs = args(isCluster);
  trainingArgs = args(~isCluster);
end

function known = clusterOptions()
  known = {'Tasks', 4, checks('integer', 1, 100000);
          'Retries', 2, checks('integer', 0, 100);
          'CpusPerTask', 1, checks('integer', 1, 4096);
          'Partition', '', checks('text');
          'Time', '', checks('text');
          'Memory', '', checks('text');
          'Account', '', checks('text');
          'SbatchArgs', {}, checks('cellstr');
          'Program', '', checks('text')};
end

function settings = clusterSettings(cluster)
  % How every job runs: the program, the folders on its path, sbatch's arguments.
  settings.CpusPerTask = cluster.CpusPerTask;
  settings.sbatch = {};
  flags = {'Partition', '--partition'; 'Time', '--time'; 'Memory', '--mem'; 'Account', '--account'};
  for k = 1:size(flags, 1)
    if ~isempty(cluster.(flags{k, 1}))
      settings.sbatch = [settings.sbatch, {flags{k, 2}, cluster.(flags{k, 1})}];
    end
  end
  settings.sbatch = [settings.sbatch, cluster.SbatchArgs(:)'];
  settings.program = programOf(cluster.Program);
  settings.path = unique({fileparts(which('TarvicForest')), fileparts(which('tarvic'))}, 'stable');
end

function program = programOf(name)
  octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if isempty(name)
    name = 'matlab';
    if octave
      name = 'octave';
    end
  end
  switch lower(name)
    case 'octave'
      program = struct('kind', 'octave', 'file', 'octave-cli');
      if octave
        program.file = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
      end
    case 'matlab'
      program = struct('kind', 'matlab', 'file', 'matlab');
      if ~octave
        program.file = fullfile(matlabroot(), 'bin', 'matlab');
      end
    otherwise  % the path of either
      [~, base] = fileparts(name);
      kind = 'octave';
      if ~isempty(strfind(lower(base), 'matlab'))
        kind = 'matlab';
      end
      program = struct('kind', kind, 'file', name);
  end
end

function writeJobScript(file, folder, program, path)
  % The job script of every step of a training on a cluster, from this template alone:
  % the folder, the program and the path are quoted words, and the code it runs is fixed.
  code = ['p = strsplit(getenv(''TARVIC_PATH''), pathsep); addpath(p{:}); ' ...
          'TarvicSlurm.task(getenv(''TARVIC_FOLDER''), getenv(''TARVIC_STEP''));'];
  if strcmp(program.kind, 'matlab')
    run = sprintf('%s -batch "%s" &', shellQuote(program.file), code);
  else
    run = sprintf('%s --no-gui --norc --no-history --eval "%s" &', shellQuote(program.file), code);
  end
  lines = {
    '#!/bin/sh'
    '# A step of a forest''s training on a Slurm cluster, written by TarvicForest.submitSlurm:'
    '# "part" (one array task: its part of the trees), "merge" or "retry", as its argument.'
    ['TARVIC_FOLDER=' shellQuote(folder)]
    ['TARVIC_PATH=' shellQuote(strjoin(path, pathsep))]
    'TARVIC_STEP=$1'
    'export TARVIC_FOLDER TARVIC_PATH TARVIC_STEP'
    '# scancel means now: the program would finish its call, and save, before it ends.'
    'trap ''kill -KILL "$child" 2>/dev/null; exit 143'' TERM INT'
    run
    'child=$!'
    'wait "$child"'
  };
  writeWhole(file, sprintf('%s\n', lines{:}));
end

% The rounds of jobs.

function submitted = submitRound(folder, cluster, parts)
  % Submits a round of a training on a cluster: an array of the parts (from 0), a merge
  % job once they all succeed, and a retry job if any fails. Appends the round to the
  % folder's list.
  files = slurmFiles(folder);
  rounds = readRounds(folder);
  number = numel(rounds) + 1;
  common = [{'--chdir', folder, '--cpus-per-task', sprintf('%d', cluster.CpusPerTask)}, ...
            cluster.sbatch];
  % sbatch reads a log's path as a pattern (%a: the array task), where %% is a % of the
  % folder's name; a backslash it would take for an escape is refused before.
  logFile = @(name) [strrep(files.logs, '%', '%%') '/' sprintf('%s-r%d.out', name, number)];
  list = strjoin(arrayfun(@(p) sprintf('%d', p), parts, 'UniformOutput', false), ',');
  array = runSbatch([common, {'--job-name', 'tarvic-part', '--array', list, ...
                     '--output', logFile('part-%a'), files.script, 'part'}]);
  ids = {array};
  try
    % Slurm cancels the one of these two whose condition can no longer hold.
    merge = runSbatch([common, {'--job-name', 'tarvic-merge', '--dependency', ['afterok:' array], ...
                       '--kill-on-invalid-dep', 'yes', '--output', logFile('merge'), files.script, 'merge'}]);
    ids{end + 1} = merge;
    retry = runSbatch([common, {'--job-name', 'tarvic-retry', '--dependency', ['afternotok:' array], ...
                       '--kill-on-invalid-dep', 'yes', '--output', logFile('retry'), files.script, 'retry'}]);
    ids{end + 1} = retry;
    % Jobs that the folder does not list would run unseen by collectSlurm and submitSlurm.
    text = sprintf('%s %s %s %s\n', array, merge, retry, list);
    if hasFile(files.rounds)
      text = [fileread(files.rounds) text];
    end
    writeWhole(files.rounds, text);
  catch failure
    system(['scancel ' strjoin(cellfun(@shellQuote, ids, 'UniformOutput', false), ' ')]);
    rethrow(failure);
  end
  submitted = struct('array', array, 'merge', merge, 'retry', retry, 'parts', parts);
end

function id = runSbatch(args)
  % Submits a job with sbatch and the given arguments (each one word, quoted here); the
  % job's id as text.
  words = cellfun(@shellQuote, args, 'UniformOutput', false);
  [status, output] = system(['sbatch --parsable ' strjoin(words, ' ') ' 2>&1']);
  id = regexp(strtrim(output), '^(\d+)(;\S*)?$', 'tokens', 'once');
  if status ~= 0 || isempty(id)
    error('TarvicForest:sbatchFailed', 'sbatch failed: %s', strtrim(output));
  end
  id = id{1};
end

function rounds = readRounds(folder)
  % The rounds that submitRound recorded, oldest first.
  rounds = struct('array', {}, 'merge', {}, 'retry', {}, 'parts', {});
  files = slurmFiles(folder);
  file = files.rounds;
  if ~hasFile(file)
    return;
  end
  lines = strsplit(strtrim(fileread(file)), newline);
  for k = 1:numel(lines)
    words = strsplit(strtrim(lines{k}), ' ');
    if numel(words) == 4
      rounds(end + 1) = struct('array', words{1}, 'merge', words{2}, 'retry', words{3}, ...
                               'parts', str2double(strsplit(words{4}, ','))); %#ok<AGROW>
    end
  end
end

function [queued, failure] = queuedJobs(folder, raise)
  % The jobs of the training's rounds that are queued or running, as "id name state", with
  % Slurm's reason beside PENDING. failure: squeue's message when the query failed, which
  % is an error where raise (by default) holds.
  queued = {};
  failure = '';
  rounds = readRounds(folder);
  if isempty(rounds)
    return;
  end
  ids = [{rounds.array}, {rounds.merge}, {rounds.retry}];
  % By the jobs' names, not their ids: squeue refuses ids that Slurm has forgotten.
  [status, output] = system(['squeue -h -n tarvic-part,tarvic-merge,tarvic-retry ' ...
                             '-o ''%F|%i|%j|%T|%r'' 2>&1']);
  if status ~= 0
    failure = strtrim(output);
    if isempty(failure)
      failure = sprintf('exit status %d', status);
    end
    if nargin < 2 || raise
      error('TarvicForest:squeueFailed', ['squeue failed, so whether jobs of the training in ' ...
            '%s still run is unknown: %s'], folder, failure);
    end
    return;
  end
  for line = strsplit(output, newline)
    words = strsplit(strtrim(line{1}), '|');
    if numel(words) == 5 && any(strcmp(words{1}, ids))
      queued{end + 1} = strjoin(words(2:4), ' '); %#ok<AGROW>
      if strcmp(words{4}, 'PENDING')
        queued{end} = sprintf('%s (%s)', queued{end}, words{5});
      end
    end
  end
end

% The parts: their checks, their retries, and the merge.

function supervise(folder)
  % After a round (its merge job, or its retry job): merges the parts when all are good,
  % and otherwise trains the others again while their retries last, or reports them.
  training = readTraining(folder);
  [good, problems] = goodParts(folder, training);
  if all(good)
    mergeParts(folder, training);
    return;
  end
  attempts = readAttempts(folder, training.Tasks);
  bad = find(~good) - 1;
  spent = bad(attempts(bad + 1) > training.Retries);
  if ~isempty(spent)
    reportFailedParts(folder, spent, problems, attempts);
    return;
  end
  writeAttempts(folder, addAttempt(attempts, bad));
  submitRound(folder, decodeValue(training.Cluster, 1), bad);
end

function [good, problems] = goodParts(folder, training)
  % Which parts have a file of their own trees of this training, and what is wrong with
  % the others' files.
  good = false(1, training.Tasks);
  problems = repmat({'no file'}, 1, training.Tasks);
  for part = 0:training.Tasks - 1
    file = partFile(folder, part);
    if ~hasFile(file)
      continue;
    end
    try
      forest = TarvicForest.load(file);
      range = training.Ranges(part + 1, :);
      problems{part + 1} = mismatch(tarvic('info', forest.Handle), training, range(1):sum(range) - 1);
      good(part + 1) = isempty(problems{part + 1});
    catch failure
      problems{part + 1} = failure.message;
    end
    if ~good(part + 1)
      % Kept aside for a look, never merged.
      renameFile(file, sprintf('%s.bad-%s', file, datestr(now, 'yyyymmddTHHMMSS')));
    end
  end
end

function problem = mismatch(info, training, trees)
  % What makes a forest of info other than the trees `trees` of the training ('' if
  % nothing): a part of another training with the same data and seed is no part of this.
  problem = '';
  if ~isequal(TarvicForest.infoParameters(info), training.Parameters) ...
      || info.dimensionality ~= size(training.Samples, 2)
    problem = 'a forest of other options';
  elseif info.seed ~= training.Seed
    problem = sprintf('a forest of seed %d, not %d', info.seed, training.Seed);
  elseif ~strcmp(info.fingerprint, training.Fingerprint)
    problem = 'a forest of other data';
  elseif ~isequal(info.trees, trees)
    problem = 'a file of other trees';
  end
end

function mergeParts(folder, training)
  % The forest of the parts, with its out-of-bag results, saved where collect looks once
  % it is checked to be the whole forest of the training.
  parts = cell(1, training.Tasks);
  for part = 0:training.Tasks - 1
    parts{part + 1} = TarvicForest.load(partFile(folder, part));
  end
  f = TarvicForest.fromForest(parts, training.Fields, training.Samples, training.Labels);
  problem = mismatch(tarvic('info', f.Handle), training, 0:sum(training.Ranges(end, :)) - 1);
  if ~isempty(problem)
    error('TarvicForest:notThisTraining', 'The merged parts are not the training''s forest: %s.', ...
          problem);
  end
  files = slurmFiles(folder);
  save(f, files.forest);  % complete under its name, or not there
end

function f = loadForest(files, keepData)
  % The merged forest, with the training data when its options keep them.
  if ~keepData
    f = TarvicForest.load(files.forest);
    return;
  end
  data = load(files.training, 'Samples', 'Labels');
  [forest, bytes] = tarvic('load', files.forest);
  f = TarvicForest.fromForest(forest, bytes, data.Samples, data.Labels);
end

function reportFailedParts(folder, parts, problems, attempts)
  files = slurmFiles(folder);
  lines = {sprintf(['Parts of the training in %s failed after their retries; the good ' ...
                    'parts stay for a rerun (submitSlurm again, the same way):'], folder)};
  for part = parts
    lines{end + 1} = sprintf('part %d (%d trainings): %s', part, attempts(part + 1), ...
                             problems{part + 1}); %#ok<AGROW>
    lines = [lines, logTail(files.logs, sprintf('part-%d', part))]; %#ok<AGROW>
  end
  writeWhole(files.failed, sprintf('%s\n', lines{:}));
end

function reportFailedStep(folder, step, failure)
  % A merge or retry job that failed: why, in failed.txt, for collectSlurm to raise.
  files = slurmFiles(folder);
  lines = [{sprintf(['The %s job of the training in %s failed: %s. The good parts stay ' ...
                     'for a rerun (submitSlurm again, the same way).'], step, folder, ...
                    failure.message)}, logTail(files.logs, step)];
  try
    writeWhole(files.failed, sprintf('%s\n', lines{:}));
  catch
    % Nothing more to tell with: the job's log has the error.
  end
end

function lines = logTail(logs, name)
  % The last lines of the latest round's log of a job name (e.g. "part-3", "merge"), for a
  % report: its file name, then the lines indented.
  lines = {};
  rounds = regexp(entries(logs, ['^' name '-r\d+\.out$']), '-r(\d+)\.out$', 'tokens', 'once');
  if isempty(rounds)
    return;
  end
  last = max(cellfun(@(round) str2double(round{1}), rounds));
  file = sprintf('%s-r%d.out', name, last);
  tail = strsplit(strtrim(fileread(fullfile(logs, file))), newline);
  lines = [{sprintf('  %s:', file)}, strcat({'    '}, tail(max(1, end - 4):end))];
end

function attempts = readAttempts(folder, tasks)
  attempts = zeros(1, tasks);
  files = slurmFiles(folder);
  file = files.attempts;
  if hasFile(file)
    attempts = sscanf(fileread(file), '%d')';
  end
end

function writeAttempts(folder, attempts)
  files = slurmFiles(folder);
  writeWhole(files.attempts, sprintf('%d\n', attempts));
end

function attempts = addAttempt(attempts, parts)
  attempts(parts + 1) = attempts(parts + 1) + 1;
end

% A training's folder.

function files = slurmFiles(folder)
  % The files of a training's folder on a cluster.
  files = struct( ...
    'training', fullfile(folder, 'training.mat'), ...   % data, options, cluster settings
    'script', fullfile(folder, 'tarvic-job.sh'), ...     % every step's job script
    'rounds', fullfile(folder, 'rounds.txt'), ...        % per round: its jobs and parts
    'attempts', fullfile(folder, 'attempts.txt'), ...    % per part: trainings submitted
    'forest', fullfile(folder, 'forest.tvf'), ...        % the merged forest, when done
    'failed', fullfile(folder, 'failed.txt'), ...        % why parts failed, when out of retries
    'parts', fullfile(folder, 'parts'), ...
    'logs', fullfile(folder, 'logs'));
end

function file = partFile(folder, part)
  % The model file of part `part` (from 0) of a training's folder.
  file = fullfile(folder, 'parts', sprintf('part-%04d.tvf', part));
end

function training = readTraining(folder, varargin)
  % The training of a folder (the variables named, or all), or an error that says what
  % is wrong with the folder.
  files = slurmFiles(folder);
  if ~hasFile(files.training)
    unfinished = entries(folder, '\.partial$');
    if ~isempty(unfinished)
      error('TarvicForest:unfinishedFolder', ['%s holds no training, only files of a ' ...
            'submitSlurm that stopped before they were whole (%s): submit it again.'], ...
            folder, strjoin(unfinished, ', '));
    end
    error('TarvicForest:noTraining', '%s holds no training of submitSlurm.', folder);
  end
  needed = varargin;
  if isempty(needed)
    needed = {'Samples', 'Labels', 'Seed', 'Fingerprint', 'Parameters', 'Ranges', 'Tasks', ...
              'Retries', 'KeepData', 'Fields', 'Cluster'};
  end
  try
    training = load(files.training, varargin{:});
    reason = 'variables are missing';
    whole = all(isfield(training, needed));
  catch failure
    whole = false;
    reason = failure.message;
  end
  if ~whole
    error('TarvicForest:invalidFolder', 'The training of %s cannot be read (%s); give a new folder.', ...
          folder, reason);
  end
end

function saveTraining(file, saved)
  % Saves the training and reads back its last variable: a file cut short by a full disk
  % or a size limit (of which save may say nothing) is an error.
  try
    save(file, '-struct', 'saved', '-v6');
    back = load(file, 'Cluster');
    whole = isequal(back.Cluster, saved.Cluster);
    reason = 'it reads back otherwise';
  catch failure
    whole = false;
    reason = failure.message;
  end
  if ~whole
    error('TarvicForest:cannotWrite', 'Cannot write %s: %s', file, reason);
  end
end

function made = makeFolders(folders)
  % Makes the folders that are missing, in order; the ones it made.
  made = {};
  for k = 1:numel(folders)
    if ~exist(folders{k}, 'dir')
      [ok, message] = mkdir(folders{k});
      if ~ok
        error('TarvicForest:cannotWrite', 'Cannot make the folder %s: %s', folders{k}, message);
      end
      made{end + 1} = folders{k}; %#ok<AGROW>
    end
  end
end

function writeWhole(file, text)
  % Writes text under a temporary name, then renames it: the file is there whole, or as
  % it was; a write that fails (a full disk) is an error.
  temporary = partial(file);
  fid = fopen(temporary, 'w');
  if fid < 0
    error('TarvicForest:cannotWrite', 'Cannot write %s.', file);
  end
  fprintf(fid, '%s', text);
  fflush(fid);  % a full disk shows here, and fclose may not tell
  failed = ferror(fid);
  if fclose(fid) ~= 0 || ~isempty(failed)
    removeFile(temporary);
    error('TarvicForest:cannotWrite', 'Cannot write %s (full disk?)', file);
  end
  renameFile(temporary, file);
end

function file = partial(file)
  % The temporary name of a file being written.
  file = [file '.partial'];
end

function ok = onlyLeftovers(folder)
  % Whether folder holds nothing but what a submit that stopped part-way left: the empty
  % parts and logs folders, and files under temporary names.
  names = entries(folder, '');
  files = slurmFiles(folder);
  ok = all(~cellfun(@isempty, regexp(names, '^(parts|logs|.*\.partial)$', 'once'))) ...
       && isempty(entries(files.parts, '')) && isempty(entries(files.logs, ''));
end

function names = entries(folder, pattern)
  % The names in folder (but . and ..) that match the regular expression pattern: dir
  % with a wildcard would read [, ] or * of the folder's name as patterns too.
  names = {};
  if exist(folder, 'dir')
    listing = dir(folder);
    names = setdiff({listing.name}, {'.', '..'});
    names = names(~cellfun(@isempty, regexp(names, pattern, 'once')));
  end
end

function yes = hasFile(name)
  yes = exist(name, 'file') == 2;
end

function renameFile(from, to)
  % Renames a file; Octave's movefile would read the name as a pattern.
  if exist('OCTAVE_VERSION', 'builtin')
    [failed, message] = rename(from, to);
    ok = failed == 0;
  else
    [ok, message] = movefile(from, to, 'f');
  end
  if ~ok
    error('TarvicForest:cannotWrite', 'Cannot rename %s to %s: %s', from, to, message);
  end
end

function removeFile(name)
  % Removes a file if it is there; Octave's delete would read the name as a pattern.
  if ~hasFile(name)
    return;
  end
  if exist('OCTAVE_VERSION', 'builtin')
    [failed, message] = unlink(name);
    ok = failed == 0;
  else
    delete(name);
    [ok, message] = deal(true, 'still there');
  end
  if ~ok || hasFile(name)
    error('TarvicForest:cannotWrite', 'Cannot remove %s: %s', name, message);
  end
end

function folder = absoluteFolder(folder)
  % The folder as an absolute path, without a trailing separator.
  folder = char(folder);
  if ~(strncmp(folder, filesep, 1) || ~isempty(regexp(folder, '^[A-Za-z]:[\\/]', 'once')))
    folder = fullfile(pwd, folder);
  end
  while numel(folder) > 1 && any(folder(end) == '/\')
    folder = folder(1:end - 1);
  end
end

function quoted = shellQuote(text)
  % The text as one word of a POSIX shell, whatever characters it holds.
  quoted = ['''' strrep(char(text), '''', '''\''''') ''''];
end

%!error id=TarvicForest:invalidOption TarvicSlurm.submit(rand(8, 2), (1:8)' > 4, tempname(), 'Tasks', 0)
%!error id=TarvicForest:invalidOption TarvicSlurm.submit(rand(8, 2), (1:8)' > 4, tempname(), 'NumTrees', 3, 'Tasks', 4)
%!error id=TarvicForest:invalidOption TarvicSlurm.submit(rand(8, 2), (1:8)' > 4, tempname(), 'SbatchArgs', 5)
%!error id=TarvicForest:unknownOption TarvicSlurm.submit(rand(8, 2), (1:8)' > 4, tempname(), 'Taks', 2)
%!error id=TarvicForest:noTraining TarvicSlurm.collect(tempname())
%!error id=TarvicForest:invalidArgument TarvicSlurm.task(tempname(), 'train')

%!test
%! % A backslash is refused before anything is made.
%! folder = [tempname() ' a\b'];
%! try
%!   TarvicSlurm.submit(rand(8, 2), (1:8)' > 4, folder);
%! catch failure
%!   assert(failure.identifier, 'TarvicForest:invalidFolder');
%! end
%! assert(~exist(folder, 'dir'));
%!test
%! % A folder that is not a whole training says what it holds instead.
%! folder = tempname();
%! cases = {'training.mat.partial', 'some bytes', 'TarvicForest:unfinishedFolder', 'training.mat.partial'
%!          'training.mat', 'not a MAT file', 'TarvicForest:invalidFolder', 'cannot be read'};
%! for k = 1:size(cases, 1)
%!   mkdir(folder);
%!   fid = fopen(fullfile(folder, cases{k, 1}), 'w');
%!   fprintf(fid, '%s', cases{k, 2});
%!   fclose(fid);
%!   try
%!     TarvicSlurm.collect(folder);
%!     error('collect took %s', cases{k, 1});
%!   catch failure
%!     assert(failure.identifier, cases{k, 3});
%!     assert(~isempty(strfind(failure.message, cases{k, 4})), failure.message);
%!   end
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(folder, 's');
%! end
%!test
%! % A training.mat without the variables of a training.
%! folder = tempname();
%! mkdir(folder);
%! Tasks = 2;
%! save(fullfile(folder, 'training.mat'), 'Tasks', '-v6');
%! try
%!   TarvicSlurm.collect(folder);
%!   error('collect took a training.mat without KeepData');
%! catch failure
%!   assert(failure.identifier, 'TarvicForest:invalidFolder');
%! end
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(folder, 's');
