% Tests of the host script bundle_adjust.m with the Octave builds of the
% plug-ins, run by `test test_bundle_adjust`.

%!function [calib, cameras, points, measured, visible] = scene (seed, noise, d)
%!  % Seven cameras 6 units from a cloud of 60 points, each seeing about 80%
%!  % of them; by default one focal length per camera (d = 7).
%!  if (nargin < 3)
%!    d = 7;
%!  end
%!  rand ('state', seed);
%!  randn ('state', seed);
%!  ncams = 7; npts = 60;
%!  calib = repmat([500; 500; 320; 240], 1, ncams);
%!  intrinsics = [500 + 20 * rand(2, ncams); 320 + 5 * rand(2, ncams)];
%!  cameras = [0.4 * (rand(3, ncams) - 0.5); 2 * rand(2, ncams) - 1; 6 + rand(1, ncams); ...
%!             intrinsics(1:d - 6, :)];
%!  points = 2 * rand(3, npts) - 1;
%!  visible = double (rand(npts, ncams) < 0.8);
%!  measured = lm_linearize(calib, cameras, points, zeros(2, npts, ncams), visible);
%!  measured = measured + noise * randn(size (measured));
%!endfunction

%!function [cameras, points] = moved (cameras, points, shift, factor)
%!  % The scene shifted by SHIFT and then scaled by FACTOR: every camera's
%!  % centre and every point, so that no projection changes.
%!  R = rodrigues (cameras(1:3, :));
%!  for i = 1:size (cameras, 2)
%!    cameras(4:6, i) = factor * (cameras(4:6, i) - R(:, :, i) * shift);
%!  end
%!  points = factor * (points + shift);
%!endfunction

%!function c = cost_of (calib, cameras, points, measured, visible)
%!  X = lm_linearize(calib, cameras, points, measured, visible);
%!  r = reshape(measured - X, 2, []);
%!  r = r(:, visible(:) ~= 0);
%!  c = sum(r(:) .^ 2) / 2;
%!endfunction

%!test
%! % Exact measurements, every parameter perturbed: back to a zero cost.
%! [calib, cameras, points, measured, visible] = scene (1, 0);
%! start = cameras + [0.01 * randn(3, 7); 0.05 * randn(3, 7); 5 * randn(1, 7)];
%! start_points = points + 0.05 * randn(size (points));
%! [c, p, info] = bundle_adjust(calib, start, start_points, measured, visible);
%! assert (info.initial_cost > 100);
%! assert (info.final_cost < 1e-12 * info.initial_cost);
%! assert (info.final_rms < 1e-5);
%! % The history: one entry per iteration plus the start, never rising.
%! n = info.iterations + 1;
%! assert (numel (info.cost) == n && numel (info.rms) == n && numel (info.accepted) == n);
%! assert (all (diff (info.cost) <= 0));
%! assert (info.iteration', 0:info.iterations);
%! % What is returned has the reported cost.
%! assert (cost_of (calib, c, p, measured, visible), info.final_cost, 1e-9 * info.initial_cost);
%! % At the truth the cost is exactly 0: nothing to lower, no step tried.
%! [c, p, info] = bundle_adjust(calib, cameras, points, measured, visible);
%! assert ({info.initial_cost, info.iterations, info.stop_reason}, {0, 0, 'function tolerance'});
%! assert (isequal ({c, p}, {cameras, points}));

%!test
%! % Every parameter count: intrinsics fixed (6), unused rows (8: their
%! % Jacobian columns are zero), all four estimated (10).
%! for d = [6 8 10]
%!   [calib, cameras, points, measured, visible] = scene (7, 0, d);
%!   start = cameras + [0.01 * randn(3, 7); 0.05 * randn(3, 7); 2 * randn(d - 6, 7)];
%!   [c, p, info] = bundle_adjust(calib, start, points + 0.03 * randn(size (points)), measured, visible);
%!   assert (info.final_cost < 1e-12 * info.initial_cost);
%!   if (d == 8)
%!     assert (c(7:8, :), start(7:8, :));
%!   end
%! end

%!test
%! % Half a pixel of noise: the fit ends at or below the cost of the truth
%! % (the truth is not the minimum, the fit finds a lower one), near the noise.
%! [calib, cameras, points, measured, visible] = scene (2, 0.5);
%! truth = cost_of (calib, cameras, points, measured, visible);
%! start = cameras + [0.005 * randn(3, 7); 0.02 * randn(3, 7); 2 * randn(1, 7)];
%! [c, p, info] = bundle_adjust(calib, start, points + 0.02 * randn(size (points)), measured, visible);
%! assert (info.final_cost <= truth * (1 + 1e-9));
%! assert (info.final_cost > 0.5 * truth);
%! assert (info.final_rms, sqrt(2 * info.final_cost / nnz (visible)), 1e-12);

%!test
%! % A camera exactly at the identity: forward differences see the model's
%! % identity and give it no rotation derivative, so the scene is turned
%! % first; the exact derivatives are the smooth rotation's, which need no
%! % turn. Either way its rotation is recovered.
%! [calib, cameras, points, measured, visible] = scene (3, 0);
%! truth = cameras(1:3, 1);
%! start = cameras;
%! start(1:3, 1) = 0;
%! for derivatives = {'forward', 'exact'}
%!   [c, p, info] = bundle_adjust(calib, start, points, measured, visible, ...
%!                                'Derivatives', derivatives{1});
%!   assert (info.derivatives, derivatives{1});
%!   assert (isequal (info.gauge, eye (3)), strcmp (derivatives{1}, 'exact'));
%!   assert (info.final_cost < 1e-12 * info.initial_cost);
%!   % The scene's own freedom (a common turn of everything) takes a little of
%!   % the correction; a rotation stuck at the identity would stay all of it off.
%!   assert (norm (c(1:3, 1) - truth) < 0.25 * norm (truth));
%!   % The turn leaves every projection as it was: same starting cost.
%!   assert (info.initial_cost, cost_of (calib, start, points, measured, visible), ...
%!           1e-9 * info.initial_cost);
%!   assert (cost_of (calib, c, p, measured, visible), info.final_cost, 1e-9 * info.initial_cost);
%! end

%!test
%! % The list form: the grid's observed pairs in any order give the grid
%! % form's results to the last bit, on either side and with either
%! % derivatives.
%! [calib, cameras, points, measured, visible] = scene (8, 0.3);
%! start = cameras + [0.005 * randn(3, 7); 0.02 * randn(3, 7); 2 * randn(1, 7)];
%! pair = find (visible);
%! [pt, cam] = ind2sub (size (visible), pair);
%! obs = reshape (measured, 2, []);
%! obs = obs(:, pair);
%! shuffle = randperm (numel (pair));
%! for options = {{}, {'Eliminate', 'cameras'}, {'Derivatives', 'forward', 'MaxIterations', 4}}
%!   grid = cell (1, 4);
%!   list = cell (1, 4);
%!   [grid{:}] = bundle_adjust(calib, start, points, measured, visible, options{1}{:});
%!   [list{:}] = bundle_adjust(calib, start, points, obs(:, shuffle), cam(shuffle)', ...
%!                             pt(shuffle), options{1}{:});
%!   timing = {'seconds', 'phase_seconds'};
%!   assert (isequal (grid(1:2), list(1:2)));
%!   assert (isequaln (rmfield (grid{3}, timing), rmfield (list{3}, timing)));
%!   % The errors per observation come in the caller's order.
%!   assert (isequal (list{4}.observation, grid{4}.observation(shuffle)));
%!   assert (isequaln (rmfield (list{4}, 'observation'), rmfield (grid{4}, 'observation')));
%!   assert (grid{3}.final_cost < 0.05 * grid{3}.initial_cost);
%! end

%!test
%! % The same problem in the forms other tools hand over, and the defaults
%! % spelt out, give the same run to the last bit: a logical VISIBLE,
%! % integer-class CAM and PT, 'Threads' [], 'MaxIterations' Inf (with no
%! % warning from the host about an endless loop).
%! [calib, cameras, points, measured, visible] = scene (12, 0.3);
%! start = cameras + [0.005 * randn(3, 7); 0.02 * randn(3, 7); 2 * randn(1, 7)];
%! [pt, cam] = find (visible);
%! obs = reshape (measured, 2, []);
%! obs = obs(:, find (visible));
%! reference = cell (1, 3);
%! [reference{:}] = bundle_adjust(calib, start, points, measured, visible);
%! cases = {
%!   {measured, visible > 0}
%!   {obs, int32(cam), uint32(pt)}
%!   {obs, uint16(cam'), int64(pt)}
%!   {measured, visible, 'Threads', []}
%!   {measured, visible, 'MaxIterations', Inf}
%! };
%! for k = 1:numel (cases)
%!   lastwarn ('');
%!   run = cell (1, 3);
%!   [run{:}] = bundle_adjust(calib, start, points, cases{k}{:});
%!   assert (isequal (run(1:2), reference(1:2)), sprintf ('case %d', k));
%!   assert (run{3}.cost, reference{3}.cost);
%!   assert (lastwarn (), '');
%! end

%!test
%! % A pair listed twice is two observations: its error counts twice.
%! [calib, cameras, points, measured, visible] = scene (9, 0.5);
%! [pt, cam] = find (visible);
%! obs = reshape (measured, 2, []);
%! obs = obs(:, find (visible));
%! k = 5;
%! [~, ~, once] = bundle_adjust(calib, cameras, points, obs, cam, pt, 'MaxIterations', 0);
%! [~, ~, twice] = bundle_adjust(calib, cameras, points, [obs obs(:, k)], [cam; cam(k)], ...
%!                               [pt; pt(k)], 'MaxIterations', 0);
%! e = lm_linearize_obs(calib, cameras, points, obs(:, k), cam(k), pt(k));
%! assert (twice.observations, once.observations + 1);
%! assert (twice.initial_cost, once.initial_cost + sum (e .^ 2) / 2, 1e-12 * once.initial_cost);

%!test
%! % What INFO reports besides the history.
%! [calib, cameras, points, measured, visible] = scene (10, 0.2);
%! [~, ~, info] = bundle_adjust(calib, cameras + 1e-3, points, measured, visible, 'Threads', 2);
%! assert (info.derivatives, 'exact');
%! assert (info.eliminate, 'points');
%! assert (info.factorisation, 'full');
%! % The workers the plug-ins ran, at most those allowed.
%! assert (info.threads >= 1 && info.threads <= 2);
%! assert (info.observations, nnz (visible));
%! phases = struct2cell (info.phase_seconds);
%! assert (fieldnames (info.phase_seconds), {'linearize'; 'reduce'; 'solve'; 'update'});
%! assert (all ([phases{:}] > 0));
%! assert (sum ([phases{:}]) <= info.seconds(end));
%! [~, ~, info] = bundle_adjust(calib, cameras + 1e-3, points, measured, visible, ...
%!                              'Eliminate', 'cameras', 'derivatives', 'FORWARD');
%! assert ({info.eliminate, info.derivatives}, {'cameras', 'forward'});
%! assert (info.threads >= 1 && info.threads <= nproc ());

%!test
%! % Verbose prints the header, the start and one line per iteration.
%! [calib, cameras, points, measured, visible] = scene (4, 0);
%! text = evalc ('[~, ~, info] = bundle_adjust(calib, cameras + 1e-3, points, measured, visible, ''Verbose'', true, ''MaxIterations'', 3);');
%! lines = strsplit (strtrim (text), "\n");
%! assert (numel (lines), info.iterations + 2);
%! assert (~isempty (strfind (lines{1}, 'rms (px)')));
%! assert (info.iterations <= 3);
%! text = evalc ('bundle_adjust(calib, cameras + 1e-3, points, measured, visible, ''MaxIterations'', 3);');
%! assert (isempty (text));

%!test
%! % Observed points behind a camera are counted once, with a warning.
%! [calib, cameras, points, measured, visible] = scene (5, 0);
%! points(:, 1:3) = [0 0 0; 0 0 0; -20 -20 -20];
%! visible(1:3, :) = 1;
%! warning ('off', 'bundle_adjust:behindCamera', 'local');
%! [~, ~, info] = bundle_adjust(calib, cameras, points, measured, visible, 'MaxIterations', 0);
%! assert (info.behind, 3 * 7);
%! assert (info.iterations, 0);
%!warning <21 of .* observations have their point behind the camera>
%! [calib, cameras, points, measured, visible] = scene (5, 0);
%! points(:, 1:3) = [0 0 0; 0 0 0; -20 -20 -20];
%! visible(1:3, :) = 1;
%! bundle_adjust(calib, cameras, points, measured, visible, 'MaxIterations', 0);
%!warning <most likely the cameras follow another convention, such as a BAL file's .* read_bal>
%! % Every point behind every camera, as a BAL file's cameras looking down -z
%! % would put them: the warning says what usually causes it.
%! [calib, cameras, points, measured, visible] = scene (5, 0);
%! points(3, :) = -points(3, :) - 12;
%! bundle_adjust(calib, cameras, points, measured, visible, 'MaxIterations', 0);

%!test
%! % A trial step whose cost is not finite is rejected like any other: the
%! % damping doubles and the run goes on. The first trial is spoilt by a
%! % stand-in for the plug-in that finishes the step (its cost), with and
%! % without an estimated lens; from the second trial on the run is, bit
%! % for bit, the clean run that starts at twice the damping.
%! [calib, cameras, points, measured, visible] = scene (11, 0.3);
%! start = cameras + 1e-3;
%! lens = {'Distortion', [0; 0], 'EstimateDistortion', true};
%! for fault = {{'lm_step', 'varargout{4} = NaN;', {}}, ...
%!              {'lm_step', 'varargout{4} = NaN;', lens}}
%!   [plugin, spoil, options] = fault{1}{:};
%!   folder = tempname ();
%!   mkdir (folder);
%!   copyfile (which (plugin), fullfile (folder, [plugin '_real.mex']));
%!   fid = fopen (fullfile (folder, [plugin '.m']), 'w');
%!   fprintf (fid, ['function varargout = %s (varargin)\n' ...
%!                  '  persistent calls\n' ...
%!                  '  if isempty (calls), calls = 0; end\n' ...
%!                  '  calls = calls + 1;\n' ...
%!                  '  [varargout{1:nargout}] = %s_real (varargin{:});\n' ...
%!                  '  if calls == 1, %s end\n' ...
%!                  'end\n'], plugin, plugin, spoil);
%!   fclose (fid);
%!   addpath (folder);
%!   unwind_protect
%!     faulted = cell (1, 3);
%!     [faulted{:}] = bundle_adjust(calib, start, points, measured, visible, 'MaxIterations', 5, ...
%!                                  options{:});
%!   unwind_protect_cleanup
%!     rmpath (folder);
%!     clear (plugin);
%!     confirm_recursive_rmdir (false, 'local');
%!     rmdir (folder, 's');
%!   end_unwind_protect
%!   info = faulted{3};
%!   assert (info.accepted(2), false);
%!   assert (info.cost(2), info.cost(1));
%!   assert (info.damping(3), 2 * info.damping(2));
%!   clean = cell (1, 3);
%!   [clean{:}] = bundle_adjust(calib, start, points, measured, visible, 'MaxIterations', 4, ...
%!                              'InitialDamping', 2e-4, options{:});
%!   assert (isequal (faulted(1:2), clean(1:2)));
%!   assert (isequal (info.cost(3:end), clean{3}.cost(2:end)));
%! end

%!test
%! % Each stop reason is true of the run it ends: the step tolerance only
%! % after a step taken (a rejected one moved nothing).
%! rand ('state', 6);
%! randn ('state', 6);
%! calib = repmat ([500; 500; 320; 240], 1, 7);
%! cameras = [0.4 * (rand(3, 7) - 0.5); 2 * rand(2, 7) - 1; 6 + rand(1, 7); 500 + 20 * rand(1, 7)];
%! points = 2 * rand (3, 60) - 1;
%! visible = double (rand (60, 7) < 0.8);
%! measured = lm_linearize(calib, cameras, points, zeros (2, 60, 7), visible) + 0.5 * randn (2, 60, 7);
%! start = cameras + [0.005 * randn(3, 7); 0.02 * randn(3, 7); 2 * randn(1, 7)];
%! [~, ~, reference] = bundle_adjust(calib, start, points, measured, visible);
%! % The same scene moved (cameras, points -> cameras, points; no projection
%! % changes), its options, the reasons it may end with, and whether it must
%! % reach the reference's optimum: from the truth without a function
%! % tolerance; damped so that the first steps are tiny (not convergence);
%! % far from the origin, of a huge size, with translations of 1e300 (the
%! % step's norms must not overflow).
%! same = @(c, p) deal (c, p);
%! cases = {
%!   same, {'FunctionTolerance', 0, 'MaxIterations', 100}, {'step tolerance', 'damping too large'}, false
%!   same, {'InitialDamping', 1e8}, {'function tolerance'}, true
%!   @(c, p) moved (c, p, [1e6; -2e6; 5e5], 1), {}, {'function tolerance'}, true
%!   @(c, p) moved (c, p, [0; 0; 0], 1e155), {}, {'function tolerance'}, true
%!   @(c, p) moved (c, p, [0; 0; 0], 1e300), {}, {'function tolerance'}, true
%!   @(c, p) moved (c, p, [3; 1; 2], 1e-9), {}, {'function tolerance'}, true
%! };
%! for k = 1:rows (cases)
%!   if (cases{k, 4})
%!     [c0, p0] = cases{k, 1} (start, points);
%!   else
%!     [c0, p0] = cases{k, 1} (cameras, points);
%!   end
%!   [c, p, info] = bundle_adjust(calib, c0, p0, measured, visible, cases{k, 2}{:});
%!   assert (any (strcmp (info.stop_reason, cases{k, 3})), sprintf ('case %d: %s', k, info.stop_reason));
%!   if (strcmp (info.stop_reason, 'step tolerance'))
%!     assert (info.accepted(end), sprintf ('case %d', k));
%!   end
%!   if (cases{k, 4})
%!     assert (info.final_cost, reference.final_cost, 1e-6 * reference.final_cost);
%!     % What comes back is in the caller's frame, at the cost reported.
%!     assert (cost_of (calib, c, p, measured, visible), info.final_cost, 1e-6 * info.final_cost);
%!   end
%! end

%!shared calib, cameras, points, measured, visible
%! [calib, cameras, points, measured, visible] = scene (6, 0);

% A NaN or infinite cost stops with the cameras and points involved.
%!error id=bundle_adjust:nonFiniteCost
%! m = measured; m(1, 3, 2) = NaN; v = visible; v(3, 2) = 1;
%! bundle_adjust(calib, cameras, points, m, v);
%!error <in cameras 2 and points 3; first: \(camera 2, point 3\)>
%! m = measured; m(1, 3, 2) = Inf; v = visible; v(3, 2) = 1;
%! bundle_adjust(calib, cameras, points, m, v);
% A finite error whose square overflows is named with its observation.
%!error <squared reprojection error of observation \d+ \(camera 2, point 3\) overflows: its error is \(-?1e\+200, >
%! m = measured; m(1, 3, 2) = 1e200; v = visible; v(3, 2) = 1;
%! bundle_adjust(calib, cameras, points, m, v);
%!error id=bundle_adjust:overflow
%! m = measured; m(2, 3, 2) = -1e160; v = visible; v(3, 2) = 1;
%! bundle_adjust(calib, cameras, points, m, v);

% Malformed input, each with its identifier.
%!error id=bundle_adjust:notRealDouble bundle_adjust(single(calib), cameras, points, measured, visible)
%!error id=bundle_adjust:notRealDouble bundle_adjust(calib, cameras, points, measured, sparse(visible))
%!error <CALIB must be a real full double array, got a 4 x 7 complex double> bundle_adjust(complex (calib), cameras, points, measured, visible)
%!error <VISIBLE must be a real full double array, got a 60 x 7 sparse double> bundle_adjust(calib, cameras, points, measured, sparse (visible))
%!error <VISIBLE must be a real full double array, got a 60 x 7 sparse logical> bundle_adjust(calib, cameras, points, measured, sparse (visible > 0))
%!error <POINTS must be a real full double array, got a 3 x 60 sparse complex double> bundle_adjust(calib, cameras, sparse (1i * points), measured, visible)
%!error id=bundle_adjust:badCameras bundle_adjust(calib, cameras(1:5, :), points, measured, visible)
%!error id=bundle_adjust:badCameras bundle_adjust(calib, [cameras; zeros(4, 7)], points, measured, visible)
%!error id=bundle_adjust:badPoints bundle_adjust(calib, cameras, points(1:2, :), measured, visible)
%!error id=bundle_adjust:badCalib bundle_adjust(calib(:, 1:6), cameras, points, measured, visible)
%!error id=bundle_adjust:badCalib bundle_adjust(calib(1:3, :), cameras, points, measured, visible)
%!error id=bundle_adjust:badMeasured bundle_adjust(calib, cameras, points, measured(:, :, 1:6), visible)
%!error id=bundle_adjust:badMeasured bundle_adjust(calib, cameras, points, reshape(measured, 1, []), visible)
%!error id=bundle_adjust:badVisible bundle_adjust(calib, cameras, points, measured, visible')
%!error id=bundle_adjust:notFinite bundle_adjust(calib, [cameras(:, 1:6) NaN(7, 1)], points, measured, visible)
%!error <CAMERAS must be finite; column 7 \(the first such\) holds NaN in row 1$> bundle_adjust(calib, [cameras(:, 1:6) NaN(7, 1)], points, measured, visible)
%!error <CALIB must be finite; column 3 \(the first such\) holds -Inf in row 2$> c = calib; c(2, 3) = -Inf; c(1, 5) = NaN; bundle_adjust(c, cameras, points, measured, visible)
%!error <POINTS must be finite; column 60 \(the first such\) holds Inf in row 3$> p = points; p(3, 60) = Inf; bundle_adjust(calib, cameras, p, measured, visible)
%!error id=bundle_adjust:noObservations bundle_adjust(calib, cameras, points, measured, 0 * visible)
%!error id=bundle_adjust:badOptions bundle_adjust(calib, cameras, points, measured, visible, 'Verbose')
%!error id=bundle_adjust:badOptions bundle_adjust(calib, cameras, points, measured, visible, 3, 4)
%!error <option 'Verbose' \(argument 8\) has no value> bundle_adjust(calib, cameras, points, measured, visible, 'MaxIterations', 2, 'Verbose')
%!error <argument 8 is the double 2 where an option name was expected> bundle_adjust(calib, cameras, points, measured, visible, 'MaxIterations', 2, 2, 'Verbose')
%!error <argument 1 is the text 'MaxIterations' where CALIB was expected: options come last> bundle_adjust('MaxIterations', 5, calib, cameras, points, measured, visible)
%!error <argument 3 is the text 'Verbose' where POINTS was expected> bundle_adjust(calib, cameras, 'Verbose', true)
%!error <option MaxIterations must be a whole number, at least 0, got the double 2.5> bundle_adjust(calib, cameras, points, measured, visible, 'MaxIterations', 2.5)
%!error id=bundle_adjust:unknownOption bundle_adjust(calib, cameras, points, measured, visible, 'Tolerance', 1)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, measured, visible, 'MaxIterations', 2.5)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, measured, visible, 'InitialDamping', 0)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, measured, visible, 'FunctionTolerance', -1)
%!error <CAMERAS must be D x NCAMS with 6 <= D <= 10, got 5 x 7> bundle_adjust(calib, cameras(1:5, :), points, measured, visible)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, measured, visible, 'Derivatives', 'central')
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, measured, visible, 'Derivatives', 1)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, measured, visible, 'Eliminate', 'both')
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, measured, visible, 'Eliminate', {'points'})
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, measured, visible, 'Threads', 0)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, measured, visible, 'Threads', 1.5)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, measured, visible, 'Threads', 257)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, measured, visible, 'Threads', [1 2])
%!error <option Threads must be a whole number from 1 to 256> bundle_adjust(calib, cameras, points, measured, visible, 'Threads', NaN)

% The list form's own checks, on the grid's list.
%!shared calib, cameras, points, obs, cam, pt
%! [calib, cameras, points, measured, visible] = scene (6, 0);
%! [pt, cam] = find (visible);
%! obs = reshape (measured, 2, []);
%! obs = obs(:, find (visible));
%!error id=bundle_adjust:nrhs bundle_adjust(calib, cameras, points, obs)
%!error id=bundle_adjust:nrhs bundle_adjust(calib, cameras, points, obs, 'Verbose', true)
%!error <five \(grid\) or six \(list\) arguments> bundle_adjust(calib, cameras, points, obs, cam, pt, 3, 4)
%!error <argument 7 is the double 3 where an option name was expected> bundle_adjust(calib, cameras, points, obs, cam, pt, 3, 4)
%!error id=bundle_adjust:badOptions bundle_adjust(calib, cameras, points, obs, cam, pt, 'Verbose')
%!error id=bundle_adjust:notRealDouble bundle_adjust(calib, cameras, points, single (obs), cam, pt)
%!error id=bundle_adjust:badObs bundle_adjust(calib, cameras, points, obs', cam, pt)
%!error id=bundle_adjust:badObs bundle_adjust(calib, cameras, points, reshape (obs, 2, 1, []), cam, pt)
%!error id=bundle_adjust:lengthMismatch bundle_adjust(calib, cameras, points, obs, cam(2:end), pt)
%!error id=bundle_adjust:lengthMismatch bundle_adjust(calib, cameras, points, obs(:, 1:40), cam(1:40), reshape (pt(1:40), 2, 20))
%!error <PT\(4\) must be a whole number from 1 to 60 \(the points\), got 61> p = pt; p(4) = 61; bundle_adjust(calib, cameras, points, obs, cam, p)
%!error <CAM\(2\) must be a whole number from 1 to 7 \(the cameras\), got 2.5> c = cam; c(2) = 2.5; bundle_adjust(calib, cameras, points, obs, c, pt)
%!error id=bundle_adjust:badIndex c = cam; c(1) = 0; bundle_adjust(calib, cameras, points, obs, c, pt)
%!error id=bundle_adjust:badIndex c = cam; c(end) = NaN; bundle_adjust(calib, cameras, points, obs, c, pt)
%!error id=bundle_adjust:noObservations bundle_adjust(calib, cameras, points, zeros (2, 0), [], [])
%!error id=bundle_adjust:badCalib bundle_adjust(calib(:, 1:6), cameras, points, obs, cam, pt)
%!error <in cameras 3 and points 7 9; first: \(camera 3, point 7\) \(camera 3, point 9\)>
%! o = obs; k = find (cam == 3 & (pt == 7 | pt == 9)); o(2, k) = NaN;
%! bundle_adjust(calib, cameras, points, o(:, end:-1:1), cam(end:-1:1), pt(end:-1:1));
