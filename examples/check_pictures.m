function check_pictures(prefix, parts)
  % Each picture (by default the three of pictures.m) exists and shows something: more
  % than one colour, and a share of non-background pixels that no empty frame has.
  if nargin < 2
    parts = {'error', 'levels', 'importance'};
  end
  for part = parts
    file = sprintf('%s_%s.png', prefix, part{1});
    assert(exist(file, 'file') == 2, [file ' is missing']);
    picture = imread(file);
    assert(size(picture, 1) >= 200 && size(picture, 2) >= 300, [file ' is too small']);
    pixels = reshape(double(picture), [], size(picture, 3));
    background = all(pixels == pixels(1, :), 2);
    assert(mean(~background) > 0.02, [file ' is blank']);
    assert(size(unique(pixels, 'rows'), 1) > 3, [file ' has too few colours to be a plot']);
  end
end
