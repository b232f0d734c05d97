% The Octave builds against the embedded-host builds: the same sources with
% the same flags must give every result bit for bit, on seeded scenes with
% the awkward values (-0, NaN with a payload, +-Inf, a coordinate too large
% for the difference step, a point on a principal plane, one behind a camera,
% rotations at and below the identity threshold). The embedded side runs
% through the tool embedded_call (LMP_EMBEDDED_CALL), run by `test
% test_host_agreement`.

%!function same_bits (name, a, b)
%!  if (~isequal (size (a), size (b)))
%!    error ('%s: sizes differ: %s (Octave) vs %s (embedded)', name, mat2str (size (a)), mat2str (size (b)));
%!  end
%!  ua = typecast (a(:), 'uint64');
%!  ub = typecast (b(:), 'uint64');
%!  bad = find (ua ~= ub, 1);
%!  if (~isempty (bad))
%!    error ('%s: element %d differs: %s (Octave) vs %s (embedded)', name, bad, ...
%!           dec2hex (ua(bad)), dec2hex (ub(bad)));
%!  end
%!endfunction

%!function [calib, cameras, points, measured, visible, da, Vinv] = scene (seed, d)
%!  rand ('state', seed);
%!  ncams = 5; npts = 14;
%!  calib = [500 + 50 * rand(2, ncams); 320 + 10 * rand(2, ncams)];
%!  cameras = [0.3 * (rand(3, ncams) - 0.5); rand(2, ncams) - 0.5; 6 + rand(1, ncams); ...
%!             repmat([480; 470; 315; 235], 1, ncams)(1:d - 6, :)];
%!  cameras(1:3, 1) = 0;          % exactly the identity
%!  cameras(1:3, 2) = [5e-7; 0; 0];  % below the threshold: still the identity
%!  cameras(1:3, 3) = [1e-6; 0; 0];  % at it: the general formulas
%!  points = [2 * rand(2, npts) - 1; 2 * rand(1, npts) - 1];
%!  points(:, 4) = [2^21; 3; 1];   % the difference step does not move it
%!  points(:, 5) = [0.3; 0.2; -cameras(6, 1)];  % on camera 1's principal plane
%!  points(:, 6) = [0.1; 0.1; -20];  % behind every camera
%!  points(:, 7) = [-0; 0.5; -0];
%!  measured = 320 + 100 * randn(2, npts, ncams);
%!  payload = typecast (bitor (typecast (NaN, 'uint64'), uint64 (12345)), 'double');
%!  measured(1, 2, 1) = payload;  % unobserved: copied through
%!  measured(2, 3, 2) = payload;  % observed: propagates
%!  measured(1, 8, 3) = Inf;
%!  measured(2, 9, 4) = -0;
%!  visible = double (rand(npts, ncams) > 0.25);
%!  visible(2, 1) = -0;
%!  visible(5, 1) = 1;
%!  visible(3, 2) = NaN;
%!  visible(10, 3) = -1;
%!  visible(11, 4) = 0.5;
%!  da = 1e-3 * randn(d, ncams);
%!  da(1, 5) = -0;
%!  Vinv = randn(3, 3, npts);  % not symmetric on purpose
%!endfunction

%!test
%! names = {'X', 'A', 'B', 'e', 'U', 'V', 'W', 'eA', 'eB'};
%! for d = [6 7 8 10]
%!   [calib, cameras, points, measured, visible] = scene (d, d);
%!   octave = cell(1, 9);
%!   embedded = cell(1, 9);
%!   [octave{:}] = lm_linearize(calib, cameras, points, measured, visible);
%!   [embedded{:}] = embedded_call('lm_linearize', 9, calib, cameras, points, measured, visible);
%!   for k = 1:9
%!     same_bits (sprintf ('lm_linearize d=%d %s', d, names{k}), octave{k}, embedded{k});
%!   end
%!   % The scene does reach the awkward cases.
%!   assert (any (~isfinite (octave{1}(:))));
%!   assert (typecast (octave{1}(1, 2, 1), 'uint64'), typecast (measured(1, 2, 1), 'uint64'));
%! end

%!test
%! names = {'db', 'cameras_new', 'points_new', 'X_new'};
%! for d = [6 7 10]
%!   [calib, cameras, points, measured, visible, da, Vinv] = scene (100 + d, d);
%!   [~, ~, ~, ~, ~, ~, W, ~, eB] = lm_linearize(calib, cameras, points, measured, visible);
%!   octave = cell(1, 4);
%!   embedded = cell(1, 4);
%!   [octave{:}] = lm_update(W, da, eB, Vinv, calib, cameras, points, measured, visible);
%!   [embedded{:}] = embedded_call('lm_update', 4, W, da, eB, Vinv, calib, cameras, points, ...
%!                                 measured, visible);
%!   for k = 1:4
%!     same_bits (sprintf ('lm_update d=%d %s', d, names{k}), octave{k}, embedded{k});
%!   end
%! end

%!test
%! names = {'w', 'r', 'E', 'H', 'S', 'stopped'};
%! rand ('state', 7);
%! D = randn(40, 4);
%! y = D * [1; -2; 0.5; 3] + 0.01 * randn(40, 1);
%! calls = {
%!   {D, y, rand(40, 1), 60, 0.01, zeros(4, 1), 1}      % grows and shrinks
%!   {D, y, ones(40, 1), 300, 0.002, zeros(4, 1), 30}   % long, from a bounded mu0
%!   {zeros(0, 2), [], [], 25, 0.1, [1 2], 1}           % stops early at step 16
%!   {D, y, -ones(40, 1), 2.9, 0.01, ones(4, 1), 0.05}  % K = 2, negative weights
%!   {[D; NaN(1, 4)], [y; 1], ones(41, 1), 20, 0.01, zeros(4, 1), 1}  % NaN errors
%! };
%! for c = 1:numel(calls)
%!   octave = cell(1, 6);
%!   embedded = cell(1, 6);
%!   [octave{:}] = stepfit(calls{c}{:});
%!   [embedded{:}] = embedded_call('stepfit', 6, calls{c}{:});
%!   for k = 1:6
%!     same_bits (sprintf ('stepfit call %d %s', c, names{k}), octave{k}, embedded{k});
%!   end
%! end

%!test
%! % The same malformed call gets the same identifier in both hosts.
%! [calib, cameras, points, measured, visible] = scene (1, 7);
%! try
%!   lm_linearize(calib, cameras(1:5, :), points, measured, visible);
%! catch err_octave
%! end
%! try
%!   embedded_call('lm_linearize', 1, calib, cameras(1:5, :), points, measured, visible);
%! catch err_embedded
%! end
%! assert (err_octave.identifier, 'lm_linearize:badRows');
%! assert (err_embedded.identifier, err_octave.identifier);
