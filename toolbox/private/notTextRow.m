function index = notTextRow(cells)
  % The first cell of a cellstr that holds a char matrix or more dimensions rather than
  % one row of text (empty ones pass), or [] where there is none: such a cell would be cut
  % to its first row by the comparisons of text.
  index = find((cellfun('size', cells, 1) > 1 | cellfun('ndims', cells) > 2) ...
               & ~cellfun('isempty', cells), 1);
end
