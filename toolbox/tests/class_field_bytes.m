function bytes = class_field_bytes(fields)
  % The caller bytes that TarvicForest's save writes for fields (a struct of any content),
  % by the class's own encoder, which is private to it and so copied onto the path here.
  if isempty(which('encodeValue'))
    folder = tempname();
    mkdir(folder);
    copyfile(fullfile(fileparts(which('TarvicForest')), 'private', 'encodeValue.m'), folder);
    addpath(folder);
  end
  bytes = [uint8('TarvicForest fields 1'), encodeValue(fields)];
end
