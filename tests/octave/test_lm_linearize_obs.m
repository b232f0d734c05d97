% Tests of the Octave build of lm_linearize_obs (build/octave/lm_linearize_obs.mex),
% run by `test test_lm_linearize_obs`.

%!shared calib, cams, pts, meas, vis, obs, cam, pt
%! % Three cameras (d = 7), five points, some pairs unobserved; the list of
%! % the observed pairs in a shuffled order.
%! calib = [500 600 550; 500 610 540; 320 300 310; 240 250 245];
%! cams = [0.1 0.2 -0.3; -0.1 0.05 0.2; 0.02 0.3 0.1; 0 0.5 -0.4; 0 -0.2 0.1; 4 5 6; 500 700 650];
%! pts = [0.4 0 0.3 -0.5 0.2; -0.2 0.8 0.1 0.3 -0.6; 0 1 0.5 -0.2 0.4];
%! meas = 300 + reshape (mod ((1:30) * 37, 101), 2, 5, 3);
%! vis = [1 1 0; 0 1 1; 1 1 1; 1 0 1; 1 1 0];
%! [j, i] = find (vis);
%! p = [7 2 11 5 1 9 3 10 6 4 8];
%! cam = i(p)'; pt = j(p);
%! obs = zeros (2, numel (p));
%! for k = 1:numel (p)
%!   obs(:, k) = meas(:, pt(k), cam(k));
%! end

%!test
%! % Per observation the dense plug-in's pair, the sums its totals, bit for bit.
%! [X, A, B, e, U, V, W, eA, eB] = lm_linearize (calib, cams, pts, meas, vis);
%! [e2, U2, V2, W2, eA2, eB2, X2, A2, B2] = lm_linearize_obs (calib, cams, pts, obs, cam, pt);
%! for k = 1:numel (cam)
%!   assert (X2(:, k), X(:, pt(k), cam(k)));
%!   assert (e2(:, k), e(:, pt(k), cam(k)));
%!   assert (A2(:, :, k), A(:, :, pt(k), cam(k)));
%!   assert (B2(:, :, k), B(:, :, pt(k), cam(k)));
%!   assert (W2(:, :, k), W(:, :, pt(k), cam(k)));
%! end
%! assert ({U2, V2, eA2, eB2}, {U, V, eA, eB});

%!test
%! % Shapes; a camera and a point no observation names get zero blocks.
%! keep = cam != 3 & pt' != 4;  % cam is a row, pt a column
%! [e, U, V, W, eA, eB, X, A, B] = lm_linearize_obs (calib, cams, pts, obs(:, keep), cam(keep), pt(keep));
%! n = nnz (keep);
%! assert (size (e), [2 n]);
%! assert (size (U), [7 7 3]);
%! assert (size (V), [3 3 5]);
%! assert (size (W), [7 3 n]);
%! assert (size (eA), [7 3]);
%! assert (size (eB), [3 5]);
%! assert (size (X), [2 n]);
%! assert (size (A), [2 7 n]);
%! assert (size (B), [2 3 n]);
%! assert (all (U(:, :, 3)(:) == 0) && all (eA(:, 3) == 0));
%! assert (all (V(:, :, 4)(:) == 0) && all (eB(:, 4) == 0));

%!test
%! % No observations at all.
%! [e, U, V, W] = lm_linearize_obs (calib, cams, pts, zeros (2, 0), [], []);
%! assert (size (e), [2 0]);
%! assert (size (W), [7 3 0]);
%! assert (U, zeros (7, 7, 3));
%! assert (V, zeros (3, 3, 5));

%!test
%! % Options: any thread count gives the same bits; weights of 1 are none;
%! % other weights scale every contribution; exact derivatives keep X and e
%! % and agree with the forward ones to their accuracy.
%! r = cell (1, 9);
%! [r{:}] = lm_linearize_obs (calib, cams, pts, obs, cam, pt);
%! for t = [1 3]
%!   s = cell (1, 9);
%!   [s{:}] = lm_linearize_obs (calib, cams, pts, obs, cam, pt, struct ('threads', t));
%!   assert (s, r);
%! end
%! s = cell (1, 9);
%! [s{:}] = lm_linearize_obs (calib, cams, pts, obs, cam, pt, struct ('weights', ones (size (cam))));
%! assert (s, r);
%! w = (1:numel (cam)) / 4;
%! [e, U, V, W] = lm_linearize_obs (calib, cams, pts, obs, cam, pt, struct ('weights', w));
%! assert (e, r{1});
%! assert (W, r{4} .* reshape (w, 1, 1, []));
%! x = cell (1, 9);
%! [x{:}] = lm_linearize_obs (calib, cams, pts, obs, cam, pt, struct ('derivatives', 'exact'));
%! assert (x{1}, r{1});
%! assert (x{7}, r{7});
%! assert (x{8}, r{8}, 1e-5 * max (abs (x{8}(:))) + 5e-3);
%! assert (x{9}, r{9}, 1e-5 * max (abs (x{9}(:))) + 5e-3);

%!test
%! % The help text is there and shows the calling form and the options.
%! text = help ('lm_linearize_obs');
%! assert (strncmp (strtrim (text), 'LM_LINEARIZE_OBS  ', 18));
%! assert (~isempty (strfind (text, '= LM_LINEARIZE_OBS(CALIB, CAMERAS, POINTS, OBS, CAM, PT)')));
%! for field = {'threads', 'derivatives', 'weights', 'Example', 'See also'}
%!   assert (~isempty (strfind (text, field{1})));
%! end

% Malformed calls are refused with their identifiers.
%!error id=lm_linearize_obs:nrhs lm_linearize_obs (calib, cams, pts, obs, cam)
%!error id=lm_linearize_obs:nlhs [a, b, c, d, e, f, g, h, i, j] = lm_linearize_obs (calib, cams, pts, obs, cam, pt);
%!error id=lm_linearize_obs:notRealDouble lm_linearize_obs (calib, cams, pts, obs, int32 (cam), pt)
%!error id=lm_linearize_obs:badRows lm_linearize_obs (calib, cams(1:5, :), pts, obs, cam, pt)
%!error id=lm_linearize_obs:lengthMismatch lm_linearize_obs (calib, cams, pts, obs, cam(1:end-1), pt)
%!error id=lm_linearize_obs:badIndex lm_linearize_obs (calib, cams, pts, obs, cam, pt + 0.5)
%!error id=lm_linearize_obs:unknownOption lm_linearize_obs (calib, cams, pts, obs, cam, pt, struct ('thread', 2))
%!error <options.derivatives must be 'forward' or 'exact'> lm_linearize_obs (calib, cams, pts, obs, cam, pt, struct ('derivatives', 'central'))
%!error <pt\(1\) must be a whole number from 1 to 5 \(points\), got 6> lm_linearize_obs (calib, cams, pts, obs, cam, [6; pt(2:end)])

% Through a lens (the help's example): two more columns of A, the
% distorted projection.
%!test
%! calib = [500; 500; 320; 240];
%! camera = [0; 0; 0; 0; 0; 4];
%! points = [0.4 0; -0.2 0.8; 0 4];
%! obs = [330 372; 300 214];
%! lens = struct ('derivatives', 'exact', 'distortion', [-0.1; 0], 'estimate_distortion', true);
%! [e, U, V, W, eA, eB, X, A] = lm_linearize_obs (calib, camera, points, obs, [1 1], [2 1], lens);
%! assert (size (A), [2 8 2]);
%! assert (size (U), [8 8]);
%! assert (X(:,2), [369.9375; 215.03125], 1e-12);
%! assert (A(:,7:8,2), [0.625 0.0078125; -0.3125 -0.00390625], 1e-15);
%!error <options.distortion needs options.derivatives = 'exact'> lm_linearize_obs ([500; 500; 320; 240], [0; 0; 0; 0; 0; 4], [0; 0; 1], [320; 240], 1, 1, struct ('distortion', 0.1))
