% Training on a real Slurm cluster (SLURM_CONF set, folder given in `work`): 4 parts, one
% cancelled while it runs and trained again, give the bytes of one machine's forest; a
% damaged part is trained again on a rerun; a part out of retries is reported with its log,
% and a rerun trains it alone. And the faults around it: a write that fails, a folder name
% that sbatch reads as a pattern, a part of another training, a merge that fails, a failed
% squeue, and a second submit while a round waits.
rand('seed', 1);
X = rand(100000, 10);
Y = X(:, 1) + X(:, 2) > 1 + 0.2 * (rand(100000, 1) - 0.5);
options = {'NumTrees', 160, 'Seed', 5, 'NumPredictorsToSample', 10, 'NumThresholds', 10};
bytes = @(f) tarvic('serialize', f.Handle);
one_machine = TarvicForest(X, Y, options{:});

% The jobs of these tests still in the queue, a line each.
function queued = tarvic_jobs()
  [~, queued] = system('squeue -h -o "%i %j %T %r" -n tarvic-part,tarvic-merge,tarvic-retry -u "$(id -un)"');
  queued = strtrim(queued);
end

% A call's error: its identifier, and the message holding each of the texts.
function expect_failure(call, identifier, varargin)
  try
    call();
  catch failure
    assert(strcmp(failure.identifier, identifier), '%s instead of %s: %s', failure.identifier, ...
           identifier, failure.message);
    for text = varargin
      assert(~isempty(strfind(failure.message, text{1})), 'no "%s" in: %s', text{1}, failure.message);
    end
    return;
  end
  error('no error %s', identifier);
end

small_X = X(1:20000, :);
small_Y = Y(1:20000);
shallow = {'NumTrees', 40, 'Seed', 5, 'MaxDepth', 2, 'NumThresholds', 10};
shallow_bytes = bytes(TarvicForest(small_X, small_Y, shallow{:}));

% A full disk (a file-size limit, whose signal is ignored so that writes fail instead):
% submitSlurm says so, submits nothing and leaves no folder; a folder that a killed submit
% left half-written is taken again.
folder = fullfile(work, 'full-disk');
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
quote = @(text) ['''' strrep(text, '''', '''\''''') ''''];
code = sprintf(['addpath(''%s''); addpath(''%s''); try, TarvicForest.submitSlurm(rand(20000, 10), ' ...
                'rand(20000, 1) > 0.5, ''%s'', ''Tasks'', 2, ''NumTrees'', 4); disp(''submitted''); ' ...
                'catch failure, disp(failure.identifier); disp(failure.message); end'], ...
               fileparts(which('tarvic')), fileparts(which('TarvicForest')), folder);
limited = ['trap "" XFSZ; ulimit -f 200; exec ' quote(octave) ' --no-gui --norc --no-history --eval ' quote(code)];
[~, output] = system(['sh -c ' quote(limited)]);
assert(~isempty(strfind(output, 'TarvicForest:cannotWrite')), output);
assert(~exist(folder, 'dir'), 'a failed submit left its folder');
assert(isempty(tarvic_jobs()), ['a failed submit submitted: ' tarvic_jobs()]);
mkdir(fullfile(folder, 'parts'));
mkdir(fullfile(folder, 'logs'));
fid = fopen(fullfile(folder, 'training.mat.partial'), 'w');
fprintf(fid, 'cut short');
fclose(fid);
expect_failure(@() TarvicForest.collectSlurm(folder), 'TarvicForest:unfinishedFolder');
TarvicForest.submitSlurm(small_X, small_Y, folder, 'Tasks', 2, shallow{:});
expect_equal(bytes(TarvicForest.collectSlurm(folder)), shallow_bytes, 'forest of a folder taken again');

% A folder whose name sbatch would read as a pattern (%, and the [ ] of a wildcard).
folder = fullfile(work, 'odd 100%a [1] %% ''q''');
TarvicForest.submitSlurm(small_X, small_Y, folder, 'Tasks', 2, shallow{:});
expect_equal(bytes(TarvicForest.collectSlurm(folder)), shallow_bytes, 'forest of an odd folder');
logs = dir(fullfile(folder, 'logs'));
expect_equal(sort({logs(~[logs.isdir]).name}), {'merge-r1.out', 'part-0-r1.out', 'part-1-r1.out'}, ...
             'logs of an odd folder');

% A part of another training with the same data and seed (MaxDepth 62, not 2), in place of
% one of the folder's own: the merge step (what the merge job runs) sets it aside and
% trains that part again, and the forest is this training's.
folder = fullfile(work, 'foreign-part');
TarvicForest.submitSlurm(small_X, small_Y, folder, 'Tasks', 2, shallow{:});
TarvicForest.collectSlurm(folder);
deep = {'NumTrees', 40, 'Seed', 5, 'MaxDepth', 62, 'NumThresholds', 10};
foreign = tarvic('deserialize', TarvicForest.trainPart(small_X, small_Y, 20, 20, deep{:}));
tarvic('save', foreign, fullfile(folder, 'parts', 'part-0001.tvf'));
tarvic('delete', foreign);
delete(fullfile(folder, 'forest.tvf'));
TarvicSlurm.task(folder, 'merge');
expect_equal(bytes(TarvicForest.collectSlurm(folder)), shallow_bytes, 'forest after a foreign part');
assert(numel(dir(fullfile(folder, 'parts', 'part-0001.tvf.bad-*'))) == 1);
expect_equal(sscanf(fileread(fullfile(folder, 'attempts.txt')), '%d')', [1 2], 'trainings per part');

% A round held in the queue: collectSlurm tells why it waits; a second submit is refused
% while it waits; a failing squeue is an error of its own, never "stalled"; and a merge job
% that fails (a folder stands where the forest goes) writes why, with its log.
folder = fullfile(work, 'held');
job = TarvicForest.submitSlurm(small_X, small_Y, folder, 'Tasks', 2, 'SbatchArgs', {'--hold'}, shallow{:});
for k = 1:100
  status = evalc('TarvicForest.collectSlurm(folder, ''Wait'', false)');
  if ~isempty(strfind(status, 'PENDING (JobHeldUser)'))
    break;
  end
  pause(0.1);
end
assert(~isempty(strfind(status, [job.ArrayJob '_[0-1] tarvic-part PENDING (JobHeldUser)'])), status);
expect_failure(@() TarvicForest.submitSlurm(small_X, small_Y, folder, 'Tasks', 2, shallow{:}), ...
               'TarvicForest:trainingRunning', job.MergeJob);
expect_equal(sscanf(fileread(fullfile(folder, 'attempts.txt')), '%d')', [1 1], 'trainings after a refused submit');
fake = fullfile(work, 'failing-squeue');
mkdir(fake);
fid = fopen(fullfile(fake, 'squeue'), 'w');
fprintf(fid, '#!/bin/sh\necho "squeue: error: Socket timed out on send/recv operation" >&2\nexit 1\n');
fclose(fid);
chmod = system(['chmod +x ' quote(fullfile(fake, 'squeue'))]);
assert(chmod == 0);
path_was = getenv('PATH');
setenv('PATH', [fake pathsep path_was]);
try
  calls = {@() TarvicForest.collectSlurm(folder, 'Timeout', 60)
           @() TarvicForest.collectSlurm(folder, 'Wait', false)
           @() TarvicForest.submitSlurm(small_X, small_Y, folder, 'Tasks', 2, shallow{:})};
  for k = 1:numel(calls)
    expect_failure(calls{k}, 'TarvicForest:squeueFailed', 'Socket timed out');
  end
catch failure
  setenv('PATH', path_was);
  rethrow(failure);
end
setenv('PATH', path_was);
mkdir(fullfile(folder, 'forest.tvf'));
assert(system(['scontrol release ' job.ArrayJob ' ' job.MergeJob ' ' job.RetryJob]) == 0);
expect_failure(@() TarvicForest.collectSlurm(folder), 'TarvicForest:slurmFailed', 'The merge job', ...
               'forest.tvf', 'merge-r1.out:');
rmdir(fullfile(folder, 'forest.tvf'));
job = TarvicForest.submitSlurm(small_X, small_Y, folder, 'Tasks', 2, shallow{:});
assert(isempty(job.Parts));
expect_equal(bytes(TarvicForest.collectSlurm(folder)), shallow_bytes, 'forest after a failed merge');

% Waits for an array task to run, then cancels it.
function cancel_when_running(task)
  for k = 1:600
    [~, state] = system(['squeue -h -o %T -j ' task ' 2>/dev/null']);
    if strcmp(strtrim(state), 'RUNNING')
      assert(system(['scancel ' task]) == 0);
      return;
    end
    pause(0.1);
  end
  error('task %s never ran', task);
end

folder = fullfile(work, 'four-parts');
job = TarvicForest.submitSlurm(X, Y, folder, 'Tasks', 4, options{:});
assert(isequal(job.Parts, 0:3) && ~isempty(job.ArrayJob));
cancel_when_running([job.ArrayJob '_2']);
f = TarvicForest.collectSlurm(folder);
expect_equal(bytes(f), bytes(one_machine), 'forest of four parts, one cancelled');
assert(oobError(f) == oobError(one_machine));
expect_equal(oobPermutedPredictorImportance(f), oobPermutedPredictorImportance(one_machine), ...
             'permutation importance of the parts');
expect_equal(sscanf(fileread(fullfile(folder, 'attempts.txt')), '%d')', [1 1 2 1], 'trainings per part');
clear f;

% A damaged part file: the rerun finds it, sets it aside and trains that part alone.
part = fullfile(folder, 'parts', 'part-0001.tvf');
fid = fopen(part, 'r+');
fseek(fid, 200, 'bof');
fwrite(fid, 255, 'uint8');
fclose(fid);
delete(fullfile(folder, 'forest.tvf'));
job = TarvicForest.submitSlurm(X, Y, folder, 'Tasks', 4, options{:});
assert(isequal(job.Parts, 1));
expect_equal(bytes(TarvicForest.collectSlurm(folder)), bytes(one_machine), 'forest after the rerun');
assert(numel(dir(fullfile(folder, 'parts', 'part-0001.tvf.bad-*'))) == 1);

% Out of retries: the report names the part and its log; a rerun trains it alone.
small = {'NumTrees', 80, 'Seed', 5, 'NumPredictorsToSample', 10, 'NumThresholds', 10};
folder = fullfile(work, 'no-retries');
job = TarvicForest.submitSlurm(X, Y, folder, 'Tasks', 2, 'Retries', 0, small{:});
cancel_when_running([job.ArrayJob '_1']);
try
  TarvicForest.collectSlurm(folder);
  error('collectSlurm did not report the failed part');
catch failure
  assert(strcmp(failure.identifier, 'TarvicForest:slurmFailed'), failure.message);
  assert(~isempty(strfind(failure.message, 'part 1 (1 trainings): no file')), failure.message);
  assert(~isempty(strfind(failure.message, 'part-1-r1.out')), failure.message);
end
assert(exist(fullfile(folder, 'parts', 'part-0000.tvf'), 'file') == 2);
job = TarvicForest.submitSlurm(X, Y, folder, 'Tasks', 2, 'Retries', 0, small{:});
assert(isequal(job.Parts, 1));
expect_equal(bytes(TarvicForest.collectSlurm(folder)), bytes(TarvicForest(X, Y, small{:})), ...
             'forest of a rerun');

% A folder of another training is refused.
expect_error(@() TarvicForest.submitSlurm(X, ~Y, folder, 'Tasks', 2, small{:}), 'TarvicForest:folderInUse');

% A regression forest in parts: the one machine's forest, with its quantiles.
response = X(:, 1) + sin(3 * X(:, 2)) + 0.3 * X(:, 3) .* randn(100000, 1);
regression = {'Method', 'regression', 'NumTrees', 40, 'Seed', 6};
folder = fullfile(work, 'regression');
TarvicForest.submitSlurm(X, response, folder, 'Tasks', 3, regression{:});
f = TarvicForest.collectSlurm(folder);
g = TarvicForest(X, response, regression{:});
expect_equal(bytes(f), bytes(g), 'regression forest of three parts');
assert(strcmp(f.Method, 'regression') && oobError(f) == oobError(g));
expect_equal(quantilePredict(f, X(1:100, :), 'Quantile', [0.1 0.9]), ...
             quantilePredict(g, X(1:100, :), 'Quantile', [0.1 0.9]), 'quantiles of the parts');
clear f g;

% Nothing is left waiting: Slurm cancelled every merge or retry job that could not run.
for k = 1:300
  if isempty(tarvic_jobs())
    break;
  end
  pause(0.1);
end
assert(isempty(tarvic_jobs()), ['jobs left in the queue: ' tarvic_jobs()]);
