% Tests of the Octave build of lm_solve (build/octave/lm_solve.mex), run by
% `test test_lm_solve`.

%!function [S, pattern] = block_system (blocks, pairs, seed)
%! % A symmetric S on the blocks' pattern (the diagonal blocks and both
%! % blocks of each pair, no entry zero), its diagonal dominant: positive
%! % definite. pattern: one entry per stored block.
%! rand ('state', seed);
%! nb = numel (blocks);
%! pattern = speye (nb) + sparse (pairs(:, 1), pairs(:, 2), 1, nb, nb);
%! pattern = spones (pattern + pattern');
%! last = cumsum (blocks); first = last - blocks + 1;
%! [bi, bj] = find (pattern);
%! ii = []; jj = []; vv = [];
%! for t = 1:numel (bi)
%!   [r, c] = ndgrid (first(bi(t)):last(bi(t)), first(bj(t)):last(bj(t)));
%!   ii = [ii; r(:)]; jj = [jj; c(:)]; vv = [vv; 0.5 + rand(numel (r), 1)];
%! end
%! S = sparse (ii, jj, vv, last(end), last(end));
%! S = (S + S') / 2;
%! S = S + spdiags (full (sum (abs (S), 2)), 0, rows (S), rows (S));

%!function pairs = random_pairs (nb, count, seed)
%! rand ('state', seed);
%! pairs = ceil (rand (count, 2) * nb);
%! pairs = pairs(pairs(:, 1) ~= pairs(:, 2), :);
%! if isempty (pairs)
%!   pairs = zeros (0, 2);
%! end

%!function order = block_amd (S, blocks)
%! % The blocks' fill-reducing order, as a host computes it once per run.
%! first = cumsum (blocks) - blocks + 1;
%! order = amd (S(first, first));

%!test
%! % Every layout, in S's own order, AMD's and a random one: chol's solution
%! % to a few units of the last place.
%! layouts = {
%!   'uniform 3',  repmat(3, 1, 40), random_pairs(40, 80, 1);
%!   'uniform 7',  repmat(7, 1, 30), random_pairs(30, 60, 2);
%!   'uniform 9',  repmat(9, 1, 12), random_pairs(12, 20, 3);
%!   'cameras of 6, groups of 3', [repmat(6, 1, 12), 3 3 3], [(1:12)', 13 + mod((0:11)', 3); random_pairs(12, 15, 4)];
%!   'one block', 7, zeros(0, 2);
%!   'diagonal blocks only', repmat(7, 1, 5), zeros(0, 2);
%!   'two components', repmat(7, 1, 8), [1 2; 2 3; 3 4; 5 6; 6 7; 7 8; 5 8]};
%! for t = 1:rows (layouts)
%!   [label, blocks, pairs] = layouts{t, :};
%!   S = block_system (blocks, pairs, t);
%!   g = rand (rows (S), 1) - 0.5;
%!   R = chol (S);
%!   ref = R \ (R' \ g);
%!   nb = numel (blocks);
%!   for order = {1:nb, block_amd(S, blocks), randperm(nb)}
%!     [x, ok] = lm_solve (S, g, blocks, order{1});
%!     assert (ok, label);
%!     assert (isequal (size (x), [rows(S), 1]), label);
%!     assert (norm (x - ref) / norm (ref) < 1e-14, label);
%!     assert (norm (S * x - g) / norm (g) < 1e-14, label);
%!   end
%! end

%!test
%! % A row g gives the same column x; order as a column is read the same.
%! blocks = repmat (3, 1, 6);
%! S = block_system (blocks, random_pairs (6, 8, 5), 5);
%! g = rand (rows (S), 1);
%! order = block_amd (S, blocks);
%! x = lm_solve (S, g, blocks, order);
%! assert (isequal (lm_solve (S, g', blocks, order'), x));

%!test
%! % Not positive definite: ok false and x empty, no error; an indefinite
%! % diagonal block, or definite blocks of an indefinite whole.
%! S = block_system (repmat (3, 1, 4), [1 2; 2 3], 6);
%! S(5, 5) = -1;
%! [x, ok] = lm_solve (S, ones (12, 1), repmat (3, 1, 4), [4 3 2 1]);
%! assert (~ok);
%! assert (size (x), [0 0]);
%! S = sparse ([eye(3), 2 * ones(3); 2 * ones(3), eye(3)]);
%! S(S == 0) = 1e-300;  % every entry of the blocks stored
%! [x, ok] = lm_solve (S, ones (6, 1), [3 3], [1 2]);
%! assert (~ok);

%!test
%! % The reduced system of a bundle adjustment step, both sides: as chol
%! % solves it.
%! [calib, cameras, points, obs, cam, pt] = read_bal (lmplugins_data ('problem-49-7776-pre.txt.bz2'), 7, 'list');
%! keep = pt <= 300;
%! [~, ~, pt] = unique (pt(keep)); cam = cam(keep); obs = obs(:, keep);
%! points = points(:, 1:max (pt));
%! opts = struct ('derivatives', 'exact');
%! for side = {'points', 'cameras'}
%!   [S, g] = lm_reduce (calib, cameras, points, obs, cam, pt, 1e-3, side{1}, opts);
%!   b = 7 * strcmp (side{1}, 'points') + 3 * strcmp (side{1}, 'cameras');
%!   blocks = repmat (b, 1, rows (S) / b);
%!   [x, ok] = lm_solve (S, g, blocks, block_amd (S, blocks));
%!   assert (ok);
%!   R = chol (S);
%!   ref = R \ (R' \ g);
%!   assert (norm (x - ref) / norm (ref) < 1e-10, side{1});
%! end

%!function [calib, cameras, points, obs, cam, pt] = walk (ncams, npts, seed)
%! % Cameras along a line, each point seen by 3 to 6 consecutive ones: a
%! % reduced system of a few percent stored on either side. Returned
%! % perturbed from the truth that made the measurements.
%! rand ('state', seed);
%! randn ('state', seed);
%! x = 0.4 * (0:ncams - 1);
%! w = 0.03 * randn (3, ncams);
%! R = rodrigues (w);
%! t = zeros (3, ncams);
%! for i = 1:ncams
%!   t(:, i) = -R(:, :, i) * [x(i); 0; 0];
%! end
%! f = 500 + 20 * rand (1, ncams);
%! calib = [f; f; zeros(2, ncams)];
%! cameras = [w; t; f];
%! first = randi (ncams - 3, 1, npts);
%! last = min (first + randi ([3 6], 1, npts) - 1, ncams);
%! cam = cell2mat (arrayfun (@(a, b) a:b, first, last, 'UniformOutput', false));
%! pt = repelem (1:npts, last - first + 1);
%! points = [(x(first) + x(last)) / 2 + 0.3 * randn(1, npts); randn(1, npts); 6 + 2 * rand(1, npts)];
%! [~, ~, ~, ~, ~, ~, X] = lm_linearize_obs (calib, cameras, points, zeros (2, numel (cam)), cam, pt);
%! obs = X + 0.5 * randn (size (X));
%! cameras = cameras + [0.002 * randn(3, ncams); 0.01 * randn(3, ncams); 2 * randn(1, ncams)];
%! points = points + 0.01 * randn (size (points));

%!test
%! % bundle_adjust factorises a sparse reduced system with lm_solve: each
%! % side, with every camera its own intrinsics and in groups of ten
%! % (blocks of 6 and 1), reaches the same minimum.
%! [calib, cameras, points, obs, cam, pt] = walk (60, 400, 3);
%! for groups = {1:60, ceil((1:60) / 10)}
%!   final = [];
%!   for side = {'points', 'cameras'}
%!     [~, ~, info] = bundle_adjust (calib, cameras, points, obs, cam, pt, 'Eliminate', side{1}, ...
%!                                   'IntrinsicsGroups', groups{1}, 'Derivatives', 'exact');
%!     assert ({info.eliminate, info.factorisation}, {side{1}, 'sparse'});
%!     assert (info.final_cost < 0.05 * info.initial_cost);
%!     final(end + 1) = info.final_cost;
%!   end
%!   assert (max (final) - min (final) <= 1e-9 * min (final));
%! end

%!function nlhs_three (varargin)
%! [a, b, c] = lm_solve (varargin{:});

%!test
%! % Every malformed call: its identifier and the place named.
%! blocks = [3 2 3];
%! S = block_system (blocks, [1 2; 2 3], 7);
%! g = ones (8, 1);
%! order = [3 1 2];
%! Sholed = full (S); Sholed(1:3, 4:5) = 0; Sholed = sparse (Sholed);  % (2, 1) without (1, 2)
%! Snan = S; Snan(2, 4) = NaN;
%! cases = {
%!   'nrhs',           @() lm_solve (S, g, blocks),                     'lm_solve:nrhs',          'expected 4 input arguments, got 3';
%!   'nlhs',           @() nlhs_three (S, g, blocks, order),            'lm_solve:nlhs',          'at most 2 output arguments';
%!   'full S',         @() lm_solve (full (S), g, blocks, order),       'lm_solve:notRealSparse', 'S must be a real sparse double matrix, got double';
%!   'complex S',      @() lm_solve (S * 1i, g, blocks, order),         'lm_solve:notRealSparse', 'got a sparse complex double array';
%!   'S not square',   @() lm_solve (S(:, 1:7), g, blocks, order),      'lm_solve:badShape',      'S must be square, got 8 x 7';
%!   'single g',       @() lm_solve (S, single (g), blocks, order),     'lm_solve:notRealDouble', 'g must be a real full double array, got single';
%!   'g one short',    @() lm_solve (S, g(1:7), blocks, order),         'lm_solve:lengthMismatch', 'g must have 8 elements';
%!   'g not finite',   @() lm_solve (S, [g(1:7); Inf], blocks, order),  'lm_solve:notFinite',     'g(8) must be finite';
%!   'block of 0',     @() lm_solve (S, g, [3 2 3 0], [1 2 3 4]),       'lm_solve:badBlocks',     'blocks(4) must be a whole number from 1 to 15';
%!   'blocks sum',     @() lm_solve (S, g, [3 2 2], order),             'lm_solve:badBlocks',     'blocks must sum to 8';
%!   'int32 blocks',   @() lm_solve (S, g, int32 (blocks), order),      'lm_solve:notRealDouble', 'blocks must be a real full double array, got int32';
%!   'order short',    @() lm_solve (S, g, blocks, [1 2]),              'lm_solve:lengthMismatch', 'order must have 3 elements (one per block)';
%!   'order repeats',  @() lm_solve (S, g, blocks, [2 2 1]),            'lm_solve:badOrder',      'order(2) repeats block 2 of order(1)';
%!   'order zero',     @() lm_solve (S, g, blocks, [0 1 2]),            'lm_solve:badOrder',      'order(1) must be a whole number from 1 to 3';
%!   'part of block',  @() lm_solve (S, g, [1 3 4], order),             'lm_solve:badPattern',    'column 1 holds row 5 of block 3';
%!   'asymmetric',     @() lm_solve (Sholed, g, blocks, order),         'lm_solve:badPattern',    'symmetric: column 1 holds the block of row 4';
%!   'S not finite',   @() lm_solve (Snan, g, blocks, order),           'lm_solve:notFinite',     'S(2, 4) must be finite, got nan'};
%! for t = 1:rows (cases)
%!   assert_error (cases{t, 2}, cases{t, 3}, cases{t, 4}, cases{t, 1});
%! end

%!test
%! % Help beside the MEX file.
%! text = help ('lm_solve');
%! assert (strncmp (strtrim (text), 'LM_SOLVE  ', 10));
%! assert (~isempty (strfind (text, '= LM_SOLVE(')));
%! assert (~isempty (strfind (text, 'Example')));
