function models = colmap_models()
%COLMAP_MODELS  The camera models READ_COLMAP and WRITE_COLMAP know.
%   MODELS is a struct array, one element per model, with fields
%     name        the model's name in cameras.txt
%     id          its number in cameras.bin
%     count       how many parameters it has
%     from        9 x 1: where each lens value (fx, fy, cx, cy, k1, k2, p1,
%                 p2, k3) comes from among the parameters; 0: always zero
%     to          count x 1: the lens value each parameter is written from
%     distortion  how many of k1, k2, p1, p2 it holds (in that order)
%   One table for both directions, so that what is read and what is written
%   cannot drift apart.

names = {'SIMPLE_PINHOLE', 'PINHOLE', 'SIMPLE_RADIAL', 'RADIAL', 'OPENCV'};
from = [1 1 2 3 0 0 0 0 0
        1 2 3 4 0 0 0 0 0
        1 1 2 3 4 0 0 0 0
        1 1 2 3 4 5 0 0 0
        1 2 3 4 5 6 7 8 0];
models = struct('name', names, 'id', {0, 1, 2, 3, 4}, 'count', [], 'from', [], 'to', [], ...
                'distortion', []);
for k = 1:numel(names)
  models(k).from = from(k, :)';
  models(k).count = max(from(k, :));
  % The first place each parameter is read into (fx before fy).
  models(k).to = arrayfun(@(j) find(from(k, :) == j, 1), (1:models(k).count)');
  models(k).distortion = nnz(from(k, 5:9));
end
end
