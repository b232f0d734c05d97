% Tests of the Octave build of lm_update (build/octave/lm_update.mex), run by
% `test test_lm_update`.

%!shared calib, cam, pt, W, da, eB, Vinv, meas, vis
%! calib = [500; 500; 320; 240];
%! cam = [0; 0; 0; 0; 0; 4];
%! pt = [0.4; -0.2; 0];
%! W = zeros(6, 3);
%! da = [0; 0; 0; 0; 0; 1];
%! eB = [0.01; 0; 0];
%! Vinv = eye(3);
%! meas = [0; 0];
%! vis = 1;

%!test
%! % Hand-checked: the camera moves back to depth 5, the point by eB:
%! % u = 500*0.41/5 + 320, v = 500*(-0.2)/5 + 240.
%! [db, cameras_new, points_new, X_new] = lm_update(W, da, eB, Vinv, calib, cam, pt, meas, vis);
%! assert (db, [0.01; 0; 0]);
%! assert (cameras_new, [0; 0; 0; 0; 0; 5]);
%! assert (points_new, pt + [0.01; 0; 0]);
%! assert (X_new, [361; 220], 1e-12);

%!test
%! % Back-substitution uses every row of W, intrinsic rows included:
%! % rho = eB - W'*da = [3; 0; 0] - [2*0.5; 0; 0], db = Vinv*rho.
%! W7 = zeros(7, 3); W7(7, 1) = 2;
%! db = lm_update(W7, [0; 0; 0; 0; 0; 0; 0.5], [3; 0; 0], diag([2 1 1]), calib, [cam; 500], pt, meas, vis);
%! assert (db, [4; 0; 0]);
%! % Vinv is applied as stored, not transposed: row m gives db(m).
%! db = lm_update(W, zeros(6, 1), [1; 1; 0], [1 2 0; 0 1 0; 0 0 1], calib, cam, pt, meas, vis);
%! assert (db, [3; 1; 0]);

%!test
%! % X_new is what lm_linearize projects at the new estimate, to the last bit,
%! % and unobserved pairs copy the measurement.
%! rand ('state', 3);
%! ncams = 3; npts = 6; d = 7;
%! cams = [0.2 * (rand(3, ncams) - 0.5); rand(2, ncams) - 0.5; 5 + rand(1, ncams); 500 + rand(1, ncams)];
%! P = [rand(2, npts) - 0.5; rand(1, npts)];
%! m = 300 * rand(2, npts, ncams);
%! v = double (rand(npts, ncams) > 0.3);
%! C = repmat(calib, 1, ncams);
%! [~, ~, ~, ~, ~, ~, Wl, ~, eBl] = lm_linearize(C, cams, P, m, v);
%! [db, cn, pn, Xn] = lm_update(Wl, 1e-3 * rand(d, ncams), eBl, repmat(0.01 * eye(3), [1 1 npts]), ...
%!     C, cams, P, m, v);
%! assert (size (db), [3 npts]);
%! assert (size (cn), [d ncams]);
%! assert (size (Xn), [2 npts ncams]);
%! X = lm_linearize(C, cn, pn, m, v);
%! assert (isequal (typecast (Xn(:), 'uint64'), typecast (X(:), 'uint64')));
%! unobserved = repmat(reshape(v, 1, npts, ncams) == 0, [2 1 1]);
%! assert (Xn(unobserved), m(unobserved));

%!test
%! % No points: db, points_new and X_new empty, cameras still updated.
%! [db, cn, pn, Xn] = lm_update(zeros(6, 3, 0, 2), ones(6, 2), zeros(3, 0), zeros(3, 3, 0), ...
%!     [calib calib], [cam cam], zeros(3, 0), zeros(2, 0, 2), zeros(0, 2));
%! assert (size (db), [3 0]);
%! assert (cn, [cam cam] + 1);
%! assert (size (pn), [3 0]);
%! assert (size (Xn), [2 0 2]);

%!test
%! % The result slots: storing only into the slots Octave provides.
%! sentinel = magic(4);
%! [db0, cn0, pn0, Xn0] = lm_update(W, da, eB, Vinv, calib, cam, pt, meas, vis);
%! for k = 1:300
%!   db = lm_update(W, da, eB, Vinv, calib, cam, pt, meas, vis);
%!   [db2, cn2, pn2] = lm_update(W, da, eB, Vinv, calib, cam, pt, meas, vis);
%!   lm_update(W, da, eB, Vinv, calib, cam, pt, meas, vis);
%! end
%! assert ({db, db2, cn2, pn2, ans}, {db0, db0, cn0, pn0, db0});
%! assert (sentinel, magic(4));
%! [db1, cn1, pn1, Xn1] = lm_update(W, da, eB, Vinv, calib, cam, pt, meas, vis);
%! assert ({db1, cn1, pn1, Xn1}, {db0, cn0, pn0, Xn0});

% Every malformed call is refused with its identifier.
%!error id=lm_update:nrhs lm_update(W, da, eB, Vinv, calib, cam, pt, meas)
%!error id=lm_update:nrhs lm_update(W, da, eB, Vinv, calib, cam, pt, meas, vis, vis)
%!error id=lm_update:nlhs [a, b, c, d, e] = lm_update(W, da, eB, Vinv, calib, cam, pt, meas, vis);
%!error id=lm_update:notRealDouble lm_update(single(W), da, eB, Vinv, calib, cam, pt, meas, vis)
%!error id=lm_update:notRealDouble lm_update(W, da + 1i, eB, Vinv, calib, cam, pt, meas, vis)
%!error id=lm_update:notRealDouble lm_update(W, da, eB, sparse(Vinv), calib, cam, pt, meas, vis)
%!error id=lm_update:notRealDouble lm_update(W, da, eB, Vinv, calib, cam, pt, meas, true)
%!error id=lm_update:badRows lm_update(W(1:5, :), da, eB, Vinv, calib, cam, pt, meas, vis)
%!error id=lm_update:badRows lm_update(W, [da; 0], eB, Vinv, calib, cam, pt, meas, vis)
%!error id=lm_update:badRows lm_update(W, da, eB, Vinv, calib, [cam; 500], pt, meas, vis)
%!error id=lm_update:badRows lm_update(W, da, eB, Vinv, calib(1:3), cam, pt, meas, vis)
%!error id=lm_update:tooFewColumns lm_update(zeros(6, 3, 1, 2), [da da], eB, Vinv, calib, [cam cam], pt, zeros(2, 2), [1 1])
%!error id=lm_update:tooFewElements lm_update(W(:, 1:2), da, eB, Vinv, calib, cam, pt, meas, vis)
%!error id=lm_update:tooFewElements lm_update(zeros(6, 3, 1, 2), da, eB, Vinv, [calib calib], [cam cam], pt, zeros(2, 2), [1 1])
%!error id=lm_update:tooFewElements lm_update(W, da, eB(1:2), Vinv, calib, cam, pt, meas, vis)
%!error id=lm_update:tooFewElements lm_update(W, da, eB, Vinv(1:8), calib, cam, pt, meas, vis)
%!error id=lm_update:tooFewElements lm_update(W, da, eB, Vinv, calib, cam, pt(1:2), meas, vis)
%!error id=lm_update:tooFewElements lm_update(W, da, eB, Vinv, calib, cam, pt, meas(1), vis)
%!error id=lm_update:tooFewElements lm_update(W, da, eB, Vinv, calib, cam, pt, meas, zeros(0, 1))
%!error <da must have 6 rows \(the rows of W\), got 7> lm_update(W, [da; 0], eB, Vinv, calib, cam, pt, meas, vis)
%!error id=lm_update:badRows lm_update(W, da, [eB eB; 0 0], Vinv, calib, cam, pt, meas, vis)
%!error id=lm_update:badRows lm_update(W, da, eB, [Vinv; 0 0 0], calib, cam, pt, meas, vis)
%!error <eB \(3 x npts\) must have 3 rows, got 4> lm_update(W, da, [eB eB; 0 0], Vinv, calib, cam, pt, meas, vis)
%!error <W must be a real full double array, got single> lm_update(single(W), da, eB, Vinv, calib, cam, pt, meas, vis)
%!error <da must be a real full double array, got a complex double array> lm_update(W, da + 1i, eB, Vinv, calib, cam, pt, meas, vis)
%!error <visible must be a real full double array, got logical> lm_update(W, da, eB, Vinv, calib, cam, pt, meas, true)
