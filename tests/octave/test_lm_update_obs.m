% Tests of the Octave build of lm_update_obs (build/octave/lm_update_obs.mex),
% run by `test test_lm_update_obs`. The tests leave the shared variables as
% they found them.

%!shared calib, cam, pt, W, da, eB, Vinv, obs, bits
%! calib = [500; 500; 320; 240];
%! cam = [0; 0; 0; 0; 0; 4];
%! pt = [0.4; -0.2; 0];
%! W = zeros (6, 3);
%! da = [0; 0; 0; 0; 0; 1];
%! eB = [0.01; 0; 0];
%! Vinv = eye (3);
%! obs = [0; 0];
%! bits = @(x) typecast (x(:), 'uint64');

%!test
%! % Hand-checked: the camera moves back to depth 5, the point by eB:
%! % u = 500*0.41/5 + 320, v = 500*(-0.2)/5 + 240. The cameras side with
%! % Uinv = I and eA = da gives the same step.
%! [db, cn, pn, Xn] = lm_update_obs (W, da, eB, Vinv, calib, cam, pt, obs, 1, 1);
%! assert (db, [0.01; 0; 0]);
%! assert (cn, [0; 0; 0; 0; 0; 5]);
%! assert (pn, pt + [0.01; 0; 0]);
%! assert (Xn, [361; 220], 1e-12);
%! [da2, cn2, pn2, Xn2] = lm_update_obs (W, db, da, eye (6), calib, cam, pt, obs, 1, 1, 'cameras');
%! assert ({da2, cn2, pn2, Xn2}, {da, cn, pn, Xn});

%!test
%! % The points side is lm_update on the listed pairs, to the last bit, with
%! % the list shuffled and the camera increments given as one column.
%! rand ('state', 5);
%! ncams = 4; npts = 9; d = 7;
%! C = repmat (calib, 1, ncams);
%! cams = [0.2 * (rand(3, ncams) - 0.5); rand(2, ncams) - 0.5; 5 + rand(1, ncams); 500 + rand(1, ncams)];
%! P = [rand(2, npts) - 0.5; rand(1, npts)];
%! m = 300 * rand (2, npts, ncams);
%! v = double (rand (npts, ncams) > 0.4);
%! [~, ~, ~, ~, ~, ~, Wd, ~, eBd] = lm_linearize (C, cams, P, m, v);
%! [j, i] = find (v);
%! order = randperm (numel (j));
%! j = j(order); i = i(order);
%! nobs = numel (j);
%! Wl = zeros (d, 3, nobs); o = zeros (2, nobs);
%! for k = 1:nobs
%!   Wl(:, :, k) = Wd(:, :, j(k), i(k));
%!   o(:, k) = m(:, j(k), i(k));
%! end
%! step = 1e-3 * (rand (d * ncams, 1) - 0.5);
%! Vi = repmat (0.01 * eye (3), [1 1 npts]) + 1e-4 * rand (3, 3, npts);
%! [db, cn, pn, Xn] = lm_update_obs (Wl, step, eBd, Vi, C, cams, P, o, i, j');
%! [db0, cn0, pn0, Xn0] = lm_update (Wd, reshape (step, d, ncams), eBd, Vi, C, cams, P, m, v);
%! assert (size (db), [3 npts]);
%! assert (size (cn), [d ncams]);
%! assert (size (Xn), [2 nobs]);
%! assert (isequal (bits (db), bits (db0)));
%! assert (isequal (bits (cn), bits (cn0)));
%! assert (isequal (bits (pn), bits (pn0)));
%! Xd = reshape (Xn0, 2, []);
%! assert (isequal (bits (Xn), bits (Xd(:, sub2ind ([npts ncams], j, i)))));
%! % The same for any thread count.
%! [db3, cn3, pn3, Xn3] = lm_update_obs (Wl, step, eBd, Vi, C, cams, P, o, i, j', 'points', struct ('threads', 3));
%! assert (isequal (bits ([db3(:); cn3(:); pn3(:); Xn3(:)]), bits ([db(:); cn(:); pn(:); Xn(:)])));

%!test
%! % The cameras side: da(:, c) = Uinv_c (eA_c - sum of W_k db_pt(k)), repeated
%! % pairs included, against Octave's own products.
%! rand ('state', 7);
%! d = 6; ncams = 3; npts = 5; nobs = 14;
%! c = randi (ncams, 1, nobs); p = randi (npts, 1, nobs);
%! Wl = rand (d, 3, nobs) - 0.5;
%! step = rand (3 * npts, 1) - 0.5;
%! eA = rand (d, ncams) - 0.5;
%! Ui = rand (d, d, ncams) - 0.5;
%! C = repmat (calib, 1, ncams);
%! cams = [zeros(5, ncams); 5 * ones(1, ncams)];
%! P = rand (3, npts) - 0.5;
%! [dc, cn, pn, Xn] = lm_update_obs (Wl, step, eA, Ui, C, cams, P, zeros (2, nobs), c, p, 'cameras');
%! B = reshape (step, 3, npts);
%! for q = 1:ncams
%!   r = eA(:, q);
%!   for k = find (c == q)
%!     r -= Wl(:, :, k) * B(:, p(k));
%!   end
%!   assert (dc(:, q), Ui(:, :, q) * r, 1e-14);
%! end
%! assert (cn, cams + dc);
%! assert (pn, P + B);
%! assert (size (Xn), [2 nobs]);

%!test
%! % X_new is the linearisation's X at the new estimate, to the last bit.
%! rand ('state', 9);
%! ncams = 3; npts = 6; d = 10;
%! C = repmat (calib, 1, ncams);
%! cams = [0.2 * (rand(3, ncams) - 0.5); rand(2, ncams) - 0.5; 5 + rand(1, ncams); ...
%!         500 + rand(2, ncams); 320 + rand(1, ncams); 240 + rand(1, ncams)];
%! P = [rand(2, npts) - 0.5; rand(1, npts)];
%! [j, i] = find (rand (npts, ncams) > 0.3);
%! nobs = numel (j);
%! o = 300 * rand (2, nobs);
%! [db, cn, pn, Xn] = lm_update_obs (rand (d, 3, nobs) - 0.5, 1e-3 * rand (d, ncams), ...
%!     1e-3 * rand (3, npts), repmat (eye (3), [1 1 npts]), C, cams, P, o, i, j);
%! if (exist ('lm_linearize_obs') == 3)
%!   [~, ~, ~, ~, ~, ~, X] = lm_linearize_obs (C, cn, pn, o, i, j);
%! else
%!   v = zeros (npts, ncams); v(sub2ind ([npts ncams], j, i)) = 1;
%!   X = reshape (lm_linearize (C, cn, pn, zeros (2, npts, ncams), v), 2, []);
%!   X = X(:, sub2ind ([npts ncams], j, i));
%! end
%! assert (isequal (bits (Xn), bits (X)));

%!test
%! % No observations: db = Vinv eB, X_new 2 x 0; results only as requested.
%! [db, cn, pn, Xn] = lm_update_obs (zeros (6, 3, 0), da, [1; 2; 3], 2 * eye (3), calib, cam, pt, ...
%!     zeros (2, 0), [], []);
%! assert (db, [2; 4; 6]);
%! assert (cn, cam + da);
%! assert (size (Xn), [2 0]);
%! db1 = lm_update_obs (W, da, eB, Vinv, calib, cam, pt, obs, 1, 1);
%! [db2, cn2] = lm_update_obs (W, da, eB, Vinv, calib, cam, pt, obs, 1, 1);
%! assert ({db1, db2, cn2}, {eB, eB, cam + da});

%!test
%! % The help text: both calling forms, the options and an example.
%! text = help ('lm_update_obs');
%! assert (strncmp (strtrim (text), 'LM_UPDATE_OBS  ', 15));
%! assert (~isempty (strfind (text, '= LM_UPDATE_OBS(W, DA, EB, VINV')));
%! assert (~isempty (strfind (text, '= LM_UPDATE_OBS(W, DB, EA, UINV')));
%! assert (~isempty (strfind (text, 'threads')));
%! assert (~isempty (strfind (text, 'Example')));

% Malformed calls are refused with their identifiers.
%!error id=lm_update_obs:nrhs lm_update_obs (W, da, eB, Vinv, calib, cam, pt, obs, 1)
%!error id=lm_update_obs:nlhs [a, b, c, d, e] = lm_update_obs (W, da, eB, Vinv, calib, cam, pt, obs, 1, 1);
%!error id=lm_update_obs:badSide lm_update_obs (W, da, eB, Vinv, calib, cam, pt, obs, 1, 1, 'camera')
%!error id=lm_update_obs:notRealDouble lm_update_obs (W, da, eB, Vinv, calib, cam, pt, obs, int32 (1), 1)
%!error id=lm_update_obs:badShape lm_update_obs (zeros (6, 4), da, eB, Vinv, calib, cam, pt, obs, 1, 1)
%!error id=lm_update_obs:lengthMismatch lm_update_obs (W, da, eB, Vinv, calib, cam, pt, obs, [1 1], 1)
%!error id=lm_update_obs:badIndex lm_update_obs (W, da, eB, Vinv, calib, cam, pt, obs, 1, 2)
%!error id=lm_update_obs:lengthMismatch lm_update_obs (W, [da; 0], eB, Vinv, calib, cam, pt, obs, 1, 1)
%!error id=lm_update_obs:badOption lm_update_obs (W, da, eB, Vinv, calib, cam, pt, obs, 1, 1, struct ('threads', 0))
%!error <da must have 6 elements \(d x ncams\), got 7> lm_update_obs (W, [da; 0], eB, Vinv, calib, cam, pt, obs, 1, 1)
%!error id=lm_update_obs:badRows lm_update_obs (W, da, eB, Vinv, calib, cam, [pt pt; 1 1], obs, 1, 1)
%!error id=lm_update_obs:badRows lm_update_obs (W, da, [eB eB; 0 0], Vinv, calib, cam, pt, obs, 1, 1)
%!error id=lm_update_obs:badRows lm_update_obs (W, da, eB, [Vinv; 0 0 0], calib, cam, pt, obs, 1, 1)
%!error <Vinv \(3 x 3 x npts\) must have 3 rows, got 4> lm_update_obs (W, da, eB, [Vinv; 0 0 0], calib, cam, pt, obs, 1, 1)
%!error <cam must be a real full double array, got int32> lm_update_obs (W, da, eB, Vinv, calib, cam, pt, obs, int32 (1), 1)
%!error <W must be a real full double array, got a sparse double array> lm_update_obs (sparse (W), da, eB, Vinv, calib, cam, pt, obs, 1, 1)

% Through a lens (the help's example): the fifth result is the new
% coefficients, and X_new is lm_linearize_obs's X there through them.
%!test
%! calib = [500; 500; 320; 240];
%! camera = [0; 0; 0; 0; 0; 4];
%! point = [0.4; -0.2; 0];
%! opts = struct ('derivatives', 'exact', 'distortion', -0.1, 'estimate_distortion', true);
%! [db, cameras_new, points_new, X_new, k_new] = lm_update_obs (zeros (7, 3), ...
%!     [0; 0; 0; 0; 0; 1; 0.01], [0.01; 0; 0], eye (3), calib, camera, point, [0; 0], 1, 1, opts);
%! assert (k_new, -0.1 + 0.01);
%! assert (cameras_new, [0; 0; 0; 0; 0; 5]);
%! assert (X_new, [360.96928444; 220.0149832], 1e-8);
%! at = opts;
%! at.distortion = k_new;
%! [~, ~, ~, ~, ~, ~, X] = lm_linearize_obs (calib, cameras_new, points_new, [0; 0], 1, 1, at);
%! assert (X, X_new);
%!error id=lm_update_obs:nlhs [a, b, c, d, e] = lm_update_obs (zeros (6, 3), zeros (6, 1), zeros (3, 1), eye (3), [500; 500; 320; 240], [0; 0; 0; 0; 0; 4], [0; 0; 1], [0; 0], 1, 1);
%!error <cameras must have 6 rows \(the rows of W less the 1 estimated lens coefficients\), got 7> lm_update_obs (zeros (7, 3), zeros (7, 1), zeros (3, 1), eye (3), [500; 500; 320; 240], [0; 0; 0; 0; 0; 4; 500], [0; 0; 1], [0; 0], 1, 1, struct ('derivatives', 'exact', 'distortion', 0, 'estimate_distortion', true))
