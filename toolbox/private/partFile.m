function file = partFile(folder, part)
  % The model file of part `part` (from 0) of a training's folder.
  file = fullfile(folder, 'parts', sprintf('part-%04d.tvf', part));
end
