function h = new_forest(numClasses, numTrees, nodeType, samplingMode)
  % A forest with the parameters the tests share.
  if nargin < 3, nodeType = 'classification'; end
  if nargin < 4, samplingMode = 0; end
  h = tarvic('new', numClasses, numTrees, 10, 2, 3, samplingMode, 0.7, 1, nodeType);
end
