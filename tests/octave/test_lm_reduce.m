% Tests of the Octave builds of lm_reduce and lm_step (build/octave), run by
% `test test_lm_reduce`: both against the three list plug-ins with the
% loss, the holds and the damping written out here as a host script applies
% them, bit for bit.

%!function [calib, cameras, points, obs, cam, pt] = scene (d, ncams, npts, seed)
%! % Cameras a few units from points in the unit cube, each point seen by 2
%! % to 4 cameras, one pair listed twice, the list sorted by camera and
%! % point as a host keeps it; measurements off by a pixel, a few by 50.
%! rand ('state', seed);
%! calib = [500 + 20 * rand(2, ncams); 320 + 10 * rand(1, ncams); 240 + 10 * rand(1, ncams)];
%! cameras = [0.3 * (rand(3, ncams) - 0.5); rand(2, ncams) - 0.5; 5 + rand(1, ncams)];
%! if d >= 7
%!   cameras(7, :) = 500 + 20 * rand (1, ncams);
%! end
%! if d == 10
%!   cameras(8:10, :) = [500 + 20 * rand(1, ncams); 320 + rand(1, ncams); 240 + rand(1, ncams)];
%! end
%! points = rand (3, npts) - 0.5;
%! cam = []; pt = [];
%! for j = 1:npts
%!   c = randperm (ncams, 2 + floor (rand * 3));
%!   cam = [cam c]; pt = [pt j * ones(1, numel (c))];
%! end
%! cam(end + 1) = cam(1); pt(end + 1) = pt(1);
%! [~, order] = sort (pt + npts * (cam - 1));
%! cam = cam(order); pt = pt(order);
%! [~, ~, ~, ~, ~, ~, X] = lm_linearize_obs (calib, cameras, points, zeros (2, numel (cam)), cam, pt);
%! obs = X + (rand (size (X)) - 0.5);
%! far = 1:7:numel (cam);
%! obs(:, far) += 50;

%!function s = squares (e)
%! s = sum (e .^ 2, 1);

%!function w = weights_of (s, loss, a)
%! a2 = a ^ 2;
%! switch loss
%!   case 'huber'
%!     w = ones (size (s)); far = s > a2; w(far) = a ./ sqrt (s(far));
%!   case 'cauchy'
%!     w = 1 ./ (1 + s / a2);
%!   case 'soft_l1'
%!     w = 1 ./ sqrt (1 + s / a2);
%! end

%!function [cost, plain] = costs_of (e, loss, a)
%! if strcmp (loss, 'none')
%!   cost = sum (e(:) .^ 2) / 2; plain = cost; return;
%! end
%! s = squares (e); a2 = a ^ 2; plain = sum (s) / 2;
%! switch loss
%!   case 'huber'
%!     rho = s; far = s > a2; rho(far) = 2 * a * sqrt (s(far)) - a2;
%!   case 'cauchy'
%!     rho = a2 * log1p (s / a2);
%!   case 'soft_l1'
%!     rho = 2 * s ./ (1 + sqrt (1 + s / a2));
%! end
%! cost = sum (rho) / 2;

%!function [U, V, W, eA, eB, e] = held_blocks (calib, cameras, points, obs, cam, pt, popts, loss, a, held)
%! % The linearisation reweighted by the loss at its residuals, then the
%! % held unknowns taken out: zero rows and columns but a unit pivot.
%! e = lm_linearize_obs (calib, cameras, points, obs, cam, pt, popts);
%! lopts = popts;
%! if ~strcmp (loss, 'none')
%!   lopts.weights = weights_of (squares (e), loss, a);
%! end
%! [e, U, V, W, eA, eB] = lm_linearize_obs (calib, cameras, points, obs, cam, pt, lopts);
%! % The camera blocks' rows: d, and the estimated lens coefficients.
%! p = rows (U);
%! if held.intrinsics && p > 6
%!   r = 7:p;
%!   U(r, :, :) = 0; U(:, r, :) = 0;
%!   for t = r
%!     U(t, t, :) = 1;
%!   end
%!   eA(r, :) = 0; W(r, :, :) = 0;
%! end
%! % A held camera whose group has a camera that moves holds its pose alone.
%! whole = held.cameras; poses = [];
%! if isfield (popts, 'groups') && ! isempty (popts.groups)
%!   fixed = false (1, columns (cameras)); fixed(held.cameras) = true;
%!   moving = accumarray (popts.groups(:), double (! fixed(:))) > 0;
%!   whole = find (fixed & ! moving(popts.groups)');
%!   poses = find (fixed & moving(popts.groups)');
%! end
%! U(:, :, whole) = repmat (eye (p), [1 1 numel(whole)]);
%! eA(:, whole) = 0;
%! U(1:6, :, poses) = 0; U(:, 1:6, poses) = 0;
%! for t = 1:6
%!   U(t, t, poses) = 1;
%! end
%! eA(1:6, poses) = 0;
%! V(:, :, held.points) = repmat (eye (3), [1 1 numel(held.points)]);
%! eB(:, held.points) = 0;
%! W(:, :, ismember (cam, whole) | ismember (pt, held.points)) = 0;
%! W(1:6, :, ismember (cam, poses)) = 0;

%!function [Ustar, Vstar, dU, dV] = damped (U, V, lambda)
%! d = rows (U); ncams = size (U, 3); npts = size (V, 3);
%! Ud = 1:(d + 1):(d * d); Vd = [1 5 9];
%! dU = reshape (U, d * d, ncams); dU = min (max (dU(Ud, :), 1e-6), 1e32);
%! dV = reshape (V, 9, npts); dV = min (max (dV(Vd, :), 1e-6), 1e32);
%! Ustar = reshape (U, d * d, ncams); Ustar(Ud, :) = Ustar(Ud, :) + lambda * dU;
%! Vstar = reshape (V, 9, npts); Vstar(Vd, :) = Vstar(Vd, :) + lambda * dV;
%! Ustar = reshape (Ustar, d, d, ncams); Vstar = reshape (Vstar, 3, 3, npts);

%!function opts = options_of (popts, loss, a, held)
%! opts = popts;
%! opts.loss = loss; opts.loss_scale = a;
%! opts.fixed_cameras = held.cameras; opts.fixed_points = held.points;
%! opts.fixed_intrinsics = held.intrinsics;

%!function same (a, b, what)
%! assert (isequal (size (a), size (b)), [what ': sizes differ']);
%! ok = isequaln (a, b) && all (signbit (full (a(:))) == signbit (full (b(:))));
%! assert (ok, [what ' differs']);

%!function reduce_and_step (calib, cameras, points, obs, cam, pt, side, popts, loss, a, held, lambda, what)
%! % lm_reduce against the three list plug-ins on one setting, then lm_step
%! % against lm_update_obs on the step that system gives.
%! [U, V, W, eA, eB, e] = held_blocks (calib, cameras, points, obs, cam, pt, popts, loss, a, held);
%! [Ustar, Vstar, dU, dV] = damped (U, V, lambda);
%! [S, g, inv, ok] = lm_schur (Ustar, Vstar, W, eA, eB, cam, pt, side, popts);
%! [cost, plain] = costs_of (e, loss, a);
%! opts = options_of (popts, loss, a, held);
%! [S2, g2, inv2, ok2, cost2, plain2, dU2, dV2, eA2, eB2, workers] = ...
%!     lm_reduce (calib, cameras, points, obs, cam, pt, lambda, side, opts);
%! same (S2, S, [what ' S']); same (g2, g, [what ' g']); same (inv2, inv, [what ' inverses']);
%! assert (ok2 && ok);
%! same (cost2, cost, [what ' cost']); same (plain2, plain, [what ' plain']);
%! same (dU2, dU, [what ' dU']); same (dV2, dV, [what ' dV']);
%! same (eA2, eA, [what ' eA']); same (eB2, eB, [what ' eB']);
%! assert (workers >= 1 && workers <= popts.threads, [what ' workers']);
%! % The step from that system: lm_step against lm_update_obs on the same W,
%! % in the grouped layout where S has it.
%! x = S \ g;
%! if strcmp (side, 'points')
%!   step = x; res = eB;
%!   if numel (x) == numel (eA)
%!     step = reshape (x, rows (eA), []);
%!   end
%! else
%!   step = x; res = eA;
%!   if numel (x) == numel (eB)
%!     step = reshape (x, 3, []);
%!   end
%! end
%! lens = isfield (popts, 'distortion') && ! isempty (popts.distortion);
%! u = cell (1, 4 + lens);
%! [u{:}] = lm_update_obs (W, step, res, inv, calib, cameras, points, obs, cam, pt, side, popts);
%! [cost_n, plain_n] = costs_of (obs - u{4}, loss, a);
%! r = cell (1, 6 + lens);
%! [r{:}] = lm_step (calib, cameras, points, obs, cam, pt, step, res, inv, side, opts);
%! same (r{1}, u{1}, [what ' increments']); same (r{2}, u{2}, [what ' cameras_new']);
%! same (r{3}, u{3}, [what ' points_new']); same (r{6}, obs - u{4}, [what ' e_new']);
%! same (r{4}, cost_n, [what ' new cost']); same (r{5}, plain_n, [what ' new plain']);
%! if lens
%!   same (r{7}, u{5}, [what ' new lens']);
%! end

%!test
%! % Every side, derivative mode, loss, held set and thread count.
%! [calib, cameras, points, obs, cam, pt] = scene (7, 6, 40, 3);
%! none = struct ('cameras', [], 'points', [], 'intrinsics', false);
%! some = struct ('cameras', [2 5], 'points', [1 9 30], 'intrinsics', true);
%! cases = {'points', 'exact', 'none', 1, none, 1e-4, 1
%!          'cameras', 'exact', 'huber', 2, none, 1e-4, 3
%!          'points', 'forward', 'cauchy', 3, some, 10, 2
%!          'cameras', 'forward', 'soft_l1', 0.5, some, 0, 4
%!          'points', 'exact', 'huber', 2, some, 1e3, 8};
%! for c = 1:rows (cases)
%!   [side, deriv, loss, a, held, lambda, threads] = cases{c, :};
%!   popts = struct ('derivatives', deriv, 'threads', threads);
%!   reduce_and_step (calib, cameras, points, obs, cam, pt, side, popts, loss, a, held, lambda, ...
%!                    sprintf ('case %d', c));
%! end

%!test
%! % Through a lens and with intrinsics shared by groups: the estimated
%! % coefficients, groups on both sides, held cameras in a group that moves
%! % (their poses alone held) and a group held whole, held intrinsics with
%! % an estimated lens; one thread and four.
%! [calib, cameras, points, obs, cam, pt] = scene (7, 8, 60, 4);
%! k = [-0.08; 0.02; 1e-3; -2e-3; 4e-3] .* (1 + 0.01 * (1:8));
%! groups = [1 1 1 2 2 2 3 3];
%! none = struct ('cameras', [], 'points', [], 'intrinsics', false);
%! moving = struct ('cameras', [2 7 8], 'points', 4, 'intrinsics', false);
%! fixed = struct ('cameras', 1, 'points', [], 'intrinsics', true);
%! cases = {'points', k(1:2, :), true, [], 'none', none, 1
%!          'cameras', k(1:4, :), [1 0 1 0], [], 'huber', none, 4
%!          'points', k, false, [], 'cauchy', moving, 1
%!          'points', [], false, groups, 'none', none, 4
%!          'cameras', [], false, groups, 'soft_l1', none, 1
%!          'points', k(1:2, :), true, groups, 'huber', moving, 4
%!          'cameras', k, true, groups, 'cauchy', moving, 1
%!          'points', k(1:2, :), true, groups, 'none', fixed, 4
%!          'cameras', k(1, :), true, groups, 'huber', fixed, 1};
%! for c = 1:rows (cases)
%!   [side, lens, estimate, g, loss, held, threads] = cases{c, :};
%!   popts = struct ('derivatives', 'exact', 'threads', threads, 'distortion', lens, ...
%!                   'estimate_distortion', estimate, 'groups', g);
%!   reduce_and_step (calib, cameras, points, obs, cam, pt, side, popts, loss, 2, held, 1e-3, ...
%!                    sprintf ('lens case %d', c));
%! end

%!test
%! % Real residuals: Ladybug with each loss. Some of its squared errors
%! % differ in the last bit between pow(x, 2) and x * x, so the weights,
%! % the point sums and the costs show which way the squares are formed.
%! [calib, cameras, points, obs, cam, pt] = read_bal (lmplugins_data ('problem-49-7776-pre.txt.bz2'), 7, 'list');
%! [~, order] = sort (pt + columns (points) * (cam - 1));
%! obs = obs(:, order); cam = cam(order); pt = pt(order);
%! none = struct ('cameras', [], 'points', [], 'intrinsics', false);
%! popts = struct ('derivatives', 'exact', 'threads', 4);
%! for loss = {'huber', 'cauchy', 'soft_l1'}
%!   [U, V, W, eA, eB, e] = held_blocks (calib, cameras, points, obs, cam, pt, popts, loss{1}, 1, none);
%!   [Ustar, Vstar, dU, dV] = damped (U, V, 1e-4);
%!   [S, g, inv] = lm_schur (Ustar, Vstar, W, eA, eB, cam, pt, 'points', popts);
%!   [cost, plain] = costs_of (e, loss{1}, 1);
%!   [S2, g2, inv2, ok2, cost2, plain2, ~, ~, eA2, eB2] = ...
%!       lm_reduce (calib, cameras, points, obs, cam, pt, 1e-4, 'points', options_of (popts, loss{1}, 1, none));
%!   same (eB2, eB, [loss{1} ' eB']); same (inv2, inv, [loss{1} ' inverses']);
%!   same (S2, S, [loss{1} ' S']); same (g2, g, [loss{1} ' g']);
%!   same (cost2, cost, [loss{1} ' cost']); same (plain2, plain, [loss{1} ' plain']);
%! end
%! % Its own lens, f, k1, k2 of every camera estimated, in groups of seven
%! % cameras, the first of each group held (its pose alone). (The cameras
%! % side's system of Ladybug's points takes minutes to solve.)
%! [~, ~, ~, ~, ~, ~, k] = read_bal (lmplugins_data ('problem-49-7776-pre.txt.bz2'), 7, 'list');
%! lopts = popts; lopts.distortion = k; lopts.estimate_distortion = true;
%! lopts.groups = 1 + floor ((0:48) / 7);
%! held = struct ('cameras', 1:7:49, 'points', [], 'intrinsics', false);
%! reduce_and_step (calib, cameras, points, obs, cam, pt, 'points', lopts, 'huber', 1, held, ...
%!                  1e-4, 'Ladybug lens');

%!test
%! % Given weights multiply the loss's; a logical mask holds as its indices do.
%! [calib, cameras, points, obs, cam, pt] = scene (6, 5, 30, 8);
%! given = 0.5 + rand (1, numel (cam));
%! held = struct ('cameras', 3, 'points', [4 5], 'intrinsics', false);
%! popts = struct ('derivatives', 'exact');
%! e = lm_linearize_obs (calib, cameras, points, obs, cam, pt);
%! lopts = popts; lopts.weights = given .* weights_of (squares (e), 'cauchy', 2);
%! [~, U, V, W, eA, eB] = lm_linearize_obs (calib, cameras, points, obs, cam, pt, lopts);
%! U(:, :, 3) = eye (6); eA(:, 3) = 0; V(:, :, [4 5]) = repmat (eye (3), [1 1 2]); eB(:, [4 5]) = 0;
%! W(:, :, cam == 3 | pt == 4 | pt == 5) = 0;
%! [Ustar, Vstar] = damped (U, V, 0.1);
%! [S, g, inv] = lm_schur (Ustar, Vstar, W, eA, eB, cam, pt, popts);
%! opts = popts; opts.weights = given; opts.loss = 'cauchy'; opts.loss_scale = 2;
%! opts.fixed_cameras = logical ([0 0 1 0 0]); opts.fixed_points = [5 4 4];
%! [S2, g2, inv2, ok, cost] = lm_reduce (calib, cameras, points, obs, cam, pt, 0.1, opts);
%! same (S2, S, 'S'); same (g2, g, 'g'); same (inv2, inv, 'Vinv');
%! s = squares (e);
%! assert (cost, sum (given .* (4 * log1p (s / 4))) / 2, 1e-12 * cost);

%!test
%! % The held unknowns do not move, and a modestly damped step lowers the cost.
%! [calib, cameras, points, obs, cam, pt] = scene (7, 4, 20, 5);
%! opts = struct ('derivatives', 'exact', 'fixed_cameras', 1, 'fixed_points', 2, ...
%!                'fixed_intrinsics', true);
%! [S, g, Vinv, ok, cost] = lm_reduce (calib, cameras, points, obs, cam, pt, 1, opts);
%! x = S \ g;
%! da = reshape (x, 7, []);
%! assert (all (da(:, 1) == 0) && all (all (da(7, :) == 0)));
%! [~, ~, ~, ~, ~, ~, ~, ~, ~, eB] = lm_reduce (calib, cameras, points, obs, cam, pt, 1, opts);
%! [db, cn, pn, cost_new] = lm_step (calib, cameras, points, obs, cam, pt, da, eB, Vinv, opts);
%! assert (all (db(:, 2) == 0));
%! assert (cn(:, 1), cameras(:, 1)); assert (cn(7, :), cameras(7, :)); assert (pn(:, 2), points(:, 2));
%! assert (cost_new < cost);

%!test
%! % Fewer results: the leading ones, the same bits; no e_new unless asked.
%! [calib, cameras, points, obs, cam, pt] = scene (6, 4, 15, 2);
%! [S, g, Vinv, ok, cost, plain, dU, dV, eA, eB] = lm_reduce (calib, cameras, points, obs, cam, pt, 1);
%! S1 = lm_reduce (calib, cameras, points, obs, cam, pt, 1);
%! same (S1, S, 'S alone');
%! da = reshape (S \ g, 6, []);
%! [db, cn, pn, c, p, e] = lm_step (calib, cameras, points, obs, cam, pt, da, eB, Vinv);
%! [db1, cn1, pn1, c1] = lm_step (calib, cameras, points, obs, cam, pt, da, eB, Vinv);
%! same (db1, db, 'db'); same (c1, c, 'cost');
%! assert (c, sum (e(:) .^ 2) / 2); assert (p, c);
%! text = help ('lm_reduce');
%! assert (! isempty (strfind (text, 'LM_REDUCE(CALIB, CAMERAS, POINTS, OBS, CAM, PT, LAMBDA)')));
%! text = help ('lm_step');
%! assert (! isempty (strfind (text, 'LM_STEP(CALIB, CAMERAS, POINTS, OBS, CAM, PT, DA, EB, VINV)')));

%!shared calib, cameras, points, obs, cam, pt
%! calib = [500; 500; 320; 240]; cameras = [0.1; 0.2; 0.3; 0; 0; 5]; points = [0; 0; 1];
%! obs = [320; 240]; cam = 1; pt = 1;
%!error id=lm_reduce:nrhs lm_reduce (calib, cameras, points, obs, cam, pt)
%!error id=lm_reduce:nlhs [a, b, c, d, e, f, g, h, i, j, k, l] = lm_reduce (calib, cameras, points, obs, cam, pt, 1);
%!error <at most 6 output arguments without options.distortion> [a, b, c, d, e, f, g] = lm_step (calib, cameras, points, obs, cam, pt, zeros (6, 1), zeros (3, 1), eye (3));
%!error <lambda must be a finite scalar of at least 0, got -1> lm_reduce (calib, cameras, points, obs, cam, pt, -1)
%!error id=lm_reduce:badDamping lm_reduce (calib, cameras, points, obs, cam, pt, [1 2])
%!error id=lm_reduce:badDamping lm_reduce (calib, cameras, points, obs, cam, pt, Inf)
%!error id=lm_reduce:notRealDouble lm_reduce (calib, cameras, points, obs, cam, pt, single (1))
%!error id=lm_reduce:badSide lm_reduce (calib, cameras, points, obs, cam, pt, 1, 'rows')
%!error <options.loss must be 'none', 'huber', 'cauchy' or 'soft_l1', got 'tukey'> lm_reduce (calib, cameras, points, obs, cam, pt, 1, struct ('loss', 'tukey'))
%!error <options.loss_scale must be a number from 1e-150 to 1e150 \(pixels\), got 0> lm_reduce (calib, cameras, points, obs, cam, pt, 1, struct ('loss_scale', 0))
%!error <options.fixed_cameras\(1\) must be a whole number from 1 to 1 \(the cameras\), got 2> lm_reduce (calib, cameras, points, obs, cam, pt, 1, struct ('fixed_cameras', 2))
%!error <options.fixed_points as a logical mask must have 1 elements \(one per point\), got 2> lm_reduce (calib, cameras, points, obs, cam, pt, 1, struct ('fixed_points', [true false]))
%!error <options.fixed_intrinsics must be true or false, got 2> lm_reduce (calib, cameras, points, obs, cam, pt, 1, struct ('fixed_intrinsics', 2))
%!error id=lm_step:nrhs lm_step (calib, cameras, points, obs, cam, pt, zeros (6, 1), zeros (3, 1))
%!error <da must have 6 elements \(d x ncams\), got 5> lm_step (calib, cameras, points, obs, cam, pt, zeros (5, 1), zeros (3, 1), eye (3))
%!error <Uinv \(d x d x ncams\) must have at least 36 elements, got 9> lm_step (calib, cameras, points, obs, cam, pt, zeros (3, 1), zeros (6, 1), eye (3), 'cameras')
%!error id=lm_step:badOption lm_step (calib, cameras, points, obs, cam, pt, zeros (6, 1), zeros (3, 1), eye (3), struct ('fixed_points', 0))
