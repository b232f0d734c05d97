% Tests of the Octave build of lm_linearize (build/octave/lm_linearize.mex),
% run by `test test_lm_linearize`.

%!shared calib, cam, pts, meas, vis, tol_fd
%! % One camera 4 units in front of two points, intrinsics from calib (d = 6).
%! calib = [500; 500; 320; 240];
%! cam = [0; 0; 0; 0; 0; 4];
%! pts = [0.4 0.0; -0.2 0.8; 0 4];
%! meas = [372 330; 214 300];
%! vis = [1; 1];
%! % Forward differences with an absolute step of 1e-10 on image coordinates
%! % of a few hundred pixels carry an error of about eps*400/1e-10 ~ 1e-3.
%! tol_fd = 5e-3;

%!test
%! % Hand-checked: u = 500*0.4/4 + 320, v = 500*(-0.2)/4 + 240; the second
%! % point at depth 8: u = 320, v = 500*0.8/8 + 240.
%! [X, A, B, e] = lm_linearize(calib, cam, pts, meas, vis);
%! assert (X, [370 320; 215 290]);
%! assert (e, [2 10; -1 10]);
%! % d(u, v)/d(t) = f/z * [1 0 -x/z; 0 1 -y/z], the same for d/dX with R = I.
%! J1 = 125 * [1 0 -0.1; 0 1 0.05];
%! assert (A(:, 4:6, 1), J1, tol_fd);
%! assert (B(:, :, 1), J1, tol_fd);
%! % A rotation shorter than 1e-6 is the identity in the model: the rotation
%! % columns are exactly zero, not small.
%! assert (all (A(:, 1:3, :)(:) == 0));

%!test
%! % A quarter turn about z maps (x, y, z) to (-y, x, z): u = 500*0.2/4 + 320.
%! turned = [0; 0; pi/2; 0; 0; 4];
%! X = lm_linearize(calib, turned, pts(:, 1), meas(:, 1), 1);
%! assert (X, [345; 290], 1e-9);

%!test
%! % One focal length in the parameters (d = 7): calib's fx, fy are not used,
%! % and the focal column is (Xc(1), Xc(2)) / Xc(3).
%! [X, A] = lm_linearize([1; 1; 320; 240], [cam; 500], pts(:, 1), meas(:, 1), 1);
%! assert (X, [370; 215]);
%! assert (A(:, 7), [0.1; -0.05], 1e-4);
%! % d = 10: fx, fy, cx, cy all from the parameters.
%! X = lm_linearize([1; 1; 0; 0], [cam; 500; 400; 300; 200], pts(:, 1), meas(:, 1), 1);
%! assert (X, [350; 180]);

%!test
%! % Shapes for every d, several cameras; U..eB of a single pair are exactly
%! % the products of its blocks (each entry = product r=0 + product r=1).
%! for d = [6 7 10]
%!   ncams = 3; npts = 5;
%!   cams = [0.1 * ones(3, ncams); zeros(2, ncams); 5 * ones(1, ncams); 500 * ones(d - 6, ncams)];
%!   P = [rand(2, npts) - 0.5; rand(1, npts)];
%!   [X, A, B, e, U, V, W, eA, eB] = lm_linearize(repmat(calib, 1, ncams), cams, P, ...
%!       zeros(2, npts, ncams), ones(npts, ncams));
%!   assert (size (X), [2 npts ncams]);
%!   assert (size (A), [2 d npts ncams]);
%!   assert (size (B), [2 3 npts ncams]);
%!   assert (size (e), [2 npts ncams]);
%!   assert (size (U), [d d ncams]);
%!   assert (size (V), [3 3 npts]);
%!   assert (size (W), [d 3 npts ncams]);
%!   assert (size (eA), [d ncams]);
%!   assert (size (eB), [3 npts]);
%! end
%! [X, A, B, e, U, V, W, eA, eB] = lm_linearize(calib, cam, pts(:, 1), meas(:, 1), 1);
%! a = A; b = B;
%! assert (U, a(1, :)' .* a(1, :) + a(2, :)' .* a(2, :));
%! assert (V, b(1, :)' .* b(1, :) + b(2, :)' .* b(2, :));
%! assert (W, a(1, :)' .* b(1, :) + a(2, :)' .* b(2, :));
%! assert (eA, a(1, :)' * e(1) + a(2, :)' * e(2));
%! assert (eB, b(1, :)' * e(1) + b(2, :)' * e(2));

%!test
%! % Visibility: 0 and -0 are unobserved (measurement copied, NaN included;
%! % zero blocks); -1, 0.5 and NaN are observed.
%! P = repmat(pts(:, 1), 1, 5);
%! m = [NaN 1 2 3 4; 5 6 7 8 9];
%! [X, A, B, e] = lm_linearize(calib, cam, P, m, [0; -0; -1; 0.5; NaN]);
%! assert (isnan (X(1, 1)) && X(2, 1) == 5);
%! assert (X(:, 2), [1; 6]);
%! assert (X(:, 3:5), repmat([370; 215], 1, 3));
%! assert (all (A(:, :, 1:2)(:) == 0) && all (B(:, :, 1:2)(:) == 0) && all (e(:, 1:2)(:) == 0));
%! assert (B(:, :, 3:5), repmat (125 * [1 0 -0.1; 0 1 0.05], [1 1 3]), tol_fd);

%!test
%! % A point on the camera's principal plane projects to Inf or NaN; nothing fails.
%! X = lm_linearize(calib, cam, [0.4; 0; -4], [0; 0], 1);
%! assert (~all (isfinite (X)));

%!test
%! % The result slots: with fewer results than nine the plug-in must store only
%! % into the slots Octave provides. A few hundred calls of each kind, then
%! % everything else must be as it was.
%! sentinel = magic(4);
%! [X0, A0, B0, e0, U0, V0, W0, eA0, eB0] = lm_linearize(calib, cam, pts, meas, vis);
%! for k = 1:300
%!   X = lm_linearize(calib, cam, pts, meas, vis);
%!   [X2, A2] = lm_linearize(calib, cam, pts, meas, vis);
%!   lm_linearize(calib, cam, pts, meas, vis);
%! end
%! assert (X, X0);
%! assert (X2, X0);
%! assert (A2, A0);
%! assert (ans, X0);
%! assert (sentinel, magic(4));
%! assert (calib, [500; 500; 320; 240]);
%! [X1, A1, B1, e1, U1, V1, W1, eA1, eB1] = lm_linearize(calib, cam, pts, meas, vis);
%! assert ({X1, A1, B1, e1, U1, V1, W1, eA1, eB1}, {X0, A0, B0, e0, U0, V0, W0, eA0, eB0});

% Every malformed call is refused with its identifier.
%!error id=lm_linearize:nrhs lm_linearize(calib, cam, pts, meas)
%!error id=lm_linearize:nrhs lm_linearize(calib, cam, pts, meas, vis, vis)
%!error id=lm_linearize:nrhs lm_linearize()
%!error id=lm_linearize:nlhs [a, b, c, d, e, f, g, h, i, j] = lm_linearize(calib, cam, pts, meas, vis);
%!error id=lm_linearize:notRealDouble lm_linearize(single(calib), cam, pts, meas, vis)
%!error id=lm_linearize:notRealDouble lm_linearize(calib, cam + 1i, pts, meas, vis)
%!error id=lm_linearize:notRealDouble lm_linearize(calib, cam, sparse(pts), meas, vis)
%!error id=lm_linearize:notRealDouble lm_linearize(calib, cam, pts, int32(meas), vis)
%!error id=lm_linearize:notRealDouble lm_linearize(calib, cam, pts, meas, logical(vis))
%!error id=lm_linearize:notRealDouble lm_linearize(calib, cam, pts, meas, 'ab')
%!error id=lm_linearize:badRows lm_linearize(calib(1:3), cam, pts, meas, vis)
%!error id=lm_linearize:badRows lm_linearize(calib, cam(1:5), pts, meas, vis)
%!error id=lm_linearize:badRows lm_linearize(calib, [cam; zeros(5, 1)], pts, meas, vis)
%!error id=lm_linearize:badRows lm_linearize(calib, cam, pts(1:2, :), meas, vis)
%!error id=lm_linearize:tooFewColumns lm_linearize(calib, [cam cam], pts, zeros(2, 2, 2), ones(2, 2))
%!error id=lm_linearize:tooFewElements lm_linearize(calib, cam, pts, meas(1:3), vis)
%!error id=lm_linearize:tooFewElements lm_linearize(calib, cam, pts, meas, vis(1))
% The text names the argument and quotes what came (after Octave's own
% prefix, so the patterns are not anchored).
%!error <cameras must have 6 to 10 rows, got 5> lm_linearize(calib, cam(1:5), pts, meas, vis)
%!error <calib must be a real full double array> lm_linearize(single(calib), cam, pts, meas, vis)
