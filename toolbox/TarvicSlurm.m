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
  %   failed.txt (why parts failed). Every job runs the same script: an array task trains
  %   its part; the merge job (once all tasks succeeded) and the retry job (once one did
  %   not) check the parts, and merge them or train the bad ones again.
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
      files = slurmFiles(folder);
      seed = training.Seed;
      if exist(files.training, 'file')
        % A rerun: the same training, whose good parts stay.
        before = load(files.training);
        if ~strcmp(before.Fingerprint, training.Fingerprint) ...
            || ~isequal(before.Parameters, training.Parameters) ...
            || (~isempty(options.Seed) && before.Seed ~= options.Seed) || before.Tasks ~= cluster.Tasks
          error('TarvicForest:folderInUse', ['%s holds another training (other data, options, ' ...
                'seed or tasks); give a new folder.'], folder);
        end
        seed = before.Seed;
      elseif exist(folder, 'dir') && numel(dir(folder)) > 2
        error('TarvicForest:folderInUse', '%s is not empty; give a new folder.', folder);
      end
      for sub = {folder, files.parts, files.logs}
        if ~exist(sub{1}, 'dir') && ~mkdir(sub{1})
          error('TarvicForest:cannotWrite', 'Cannot make the folder %s.', sub{1});
        end
      end
      first = round(linspace(0, options.NumTrees, cluster.Tasks + 1));
      saved = struct('Samples', training.Samples, 'Labels', training.Labels, 'Seed', seed, ...
                     'Fingerprint', training.Fingerprint, 'Parameters', {training.Parameters}, ...
                     'Ranges', [first(1:end - 1)', diff(first)'], 'Tasks', cluster.Tasks, ...
                     'Retries', cluster.Retries, 'KeepData', options.KeepData, ...
                     'Fields', training.Fields, 'Cluster', encodeValue(clusterSettings(cluster)));
      % MAT -v6, which MATLAB and Octave both read: -v7 compresses, which took twice the
      % training's time for a few per cent of the size of single-precision samples. Text
      % travels encoded (UTF-8), as -v6 keeps 16-bit characters.
      save(files.training, '-struct', 'saved', '-v6');
      settings = decodeValue(saved.Cluster, 1);
      writeJobScript(files.script, folder, settings.program, settings.path);
      missing = find(~goodParts(folder, saved)) - 1;
      writeAttempts(folder, zeros(1, cluster.Tasks));
      if exist(files.failed, 'file')
        delete(files.failed);
      end
      job = struct('Folder', folder, 'Seed', seed, 'Tasks', cluster.Tasks, 'Parts', missing, ...
                   'ArrayJob', '', 'MergeJob', '', 'RetryJob', '');
      if isempty(missing) && exist(files.forest, 'file')
        return;  % done already
      end
      if isempty(missing)
        TarvicSlurm.task(folder, 'merge');  % every part is there: merge them here
        return;
      end
      writeAttempts(folder, addAttempt(zeros(1, cluster.Tasks), missing));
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
      if ~exist(files.training, 'file')
        error('TarvicForest:noTraining', '%s holds no training of submitSlurm.', folder);
      end
      training = load(files.training, 'Tasks', 'KeepData');
      started = tic();
      reported = -1;
      idle = 0;
      while true
        if exist(files.forest, 'file')
          f = loadForest(files, training.KeepData);
          return;
        end
        if exist(files.failed, 'file')
          error('TarvicForest:slurmFailed', '%s', strtrim(fileread(files.failed)));
        end
        done = numel(dir(fullfile(files.parts, 'part-*.tvf')));
        queued = queuedJobs(folder);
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
        idle = (idle + 1) * isempty(queued);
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
          training = load(files.training);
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
          supervise(folder);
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
  fid = fopen(file, 'w');
  if fid < 0
    error('TarvicForest:cannotWrite', 'Cannot write %s.', file);
  end
  fprintf(fid, '%s\n', lines{:});
  fclose(fid);
end

% The rounds of jobs.

function submitted = submitRound(folder, cluster, parts)
  % Submits a round of a training on a cluster: an array of the parts (from 0), a merge
  % job once they all succeed, and a retry job if any fails. Appends the round to the
  % folder's list.
  files = slurmFiles(folder);
  number = 1;
  if exist(files.rounds, 'file')
    number = numel(readRounds(folder)) + 1;
  end
  common = [{'--chdir', folder, '--cpus-per-task', sprintf('%d', cluster.CpusPerTask)}, ...
            cluster.sbatch];
  logFile = @(name) fullfile(files.logs, sprintf('%s-r%d.out', name, number));
  list = strjoin(arrayfun(@(p) sprintf('%d', p), parts, 'UniformOutput', false), ',');
  array = runSbatch([common, {'--job-name', 'tarvic-part', '--array', list, ...
                     '--output', logFile('part-%a'), files.script, 'part'}]);
  try
    % Slurm cancels the one of these two whose condition can no longer hold.
    merge = runSbatch([common, {'--job-name', 'tarvic-merge', '--dependency', ['afterok:' array], ...
                       '--kill-on-invalid-dep', 'yes', '--output', logFile('merge'), files.script, 'merge'}]);
    retry = runSbatch([common, {'--job-name', 'tarvic-retry', '--dependency', ['afternotok:' array], ...
                       '--kill-on-invalid-dep', 'yes', '--output', logFile('retry'), files.script, 'retry'}]);
  catch failure
    system(['scancel ' shellQuote(array)]);
    rethrow(failure);
  end
  submitted = struct('array', array, 'merge', merge, 'retry', retry, 'parts', parts);
  fid = fopen(files.rounds, 'a');
  fprintf(fid, '%s %s %s %s\n', array, merge, retry, list);
  fclose(fid);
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
  if ~exist(file, 'file')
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

function ids = queuedJobs(folder)
  % The jobs of the training's rounds that are queued or running, as "id (state)".
  ids = {};
  rounds = readRounds(folder);
  if isempty(rounds)
    return;
  end
  list = strjoin([{rounds.array}, {rounds.merge}, {rounds.retry}], ',');
  [status, output] = system(['squeue -h -o ''%i %j %T'' -j ' shellQuote(list) ' 2>/dev/null']);
  if status == 0
    lines = strsplit(strtrim(output), newline);
    ids = lines(~cellfun(@isempty, lines));
  end
end

% The parts: their checks, their retries, and the merge.

function supervise(folder)
  % After a round (its merge job, or its retry job): merges the parts when all are good,
  % and otherwise trains the others again while their retries last, or reports them.
  files = slurmFiles(folder);
  training = load(files.training);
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
    if ~exist(file, 'file')
      continue;
    end
    try
      forest = TarvicForest.load(file);
      info = tarvic('info', forest.Handle);
      range = training.Ranges(part + 1, :);
      good(part + 1) = info.seed == training.Seed && strcmp(info.fingerprint, training.Fingerprint) ...
                       && isequal(info.trees, range(1):sum(range) - 1);
      problems{part + 1} = 'a file of other trees';
    catch failure
      problems{part + 1} = failure.message;
    end
    if good(part + 1)
      problems{part + 1} = '';
    else
      % Kept aside for a look, never merged.
      movefile(file, sprintf('%s.bad-%s', file, datestr(now, 'yyyymmddTHHMMSS')));
    end
  end
end

function mergeParts(folder, training)
  % The forest of the parts, with its out-of-bag results, saved where collect looks.
  parts = cell(1, training.Tasks);
  for part = 0:training.Tasks - 1
    parts{part + 1} = TarvicForest.load(partFile(folder, part));
  end
  f = TarvicForest.fromForest(parts, training.Fields, training.Samples, training.Labels);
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
    logs = dir(fullfile(files.logs, sprintf('part-%d-r*.out', part)));
    if ~isempty(logs)
      [~, last] = max([logs.datenum]);
      text = strtrim(fileread(fullfile(files.logs, logs(last).name)));
      tail = strsplit(text, newline);
      tail = tail(max(1, end - 4):end);
      lines{end + 1} = sprintf('  %s:', logs(last).name); %#ok<AGROW>
      lines = [lines, strcat({'    '}, tail)]; %#ok<AGROW>
    end
  end
  fid = fopen([files.failed '.part'], 'w');
  fprintf(fid, '%s\n', lines{:});
  fclose(fid);
  movefile([files.failed '.part'], files.failed);
end

function attempts = readAttempts(folder, tasks)
  attempts = zeros(1, tasks);
  files = slurmFiles(folder);
  file = files.attempts;
  if exist(file, 'file')
    attempts = sscanf(fileread(file), '%d')';
  end
end

function writeAttempts(folder, attempts)
  files = slurmFiles(folder);
  fid = fopen(files.attempts, 'w');
  fprintf(fid, '%d\n', attempts);
  fclose(fid);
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
