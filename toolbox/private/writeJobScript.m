function writeJobScript(file, folder, program, path)
  % The job script of every step of a training on a cluster, from this template alone:
  % the folder, the program and the path are quoted words, and the code it runs is fixed.
  code = ['p = strsplit(getenv(''TARVIC_PATH''), pathsep); addpath(p{:}); ' ...
          'TarvicForest.slurmTask(getenv(''TARVIC_FOLDER''), getenv(''TARVIC_STEP''));'];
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
