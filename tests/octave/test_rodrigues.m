% Tests of the host script's rotation helpers rodrigues.m and
% rodrigues_inverse.m, run by `test test_rodrigues`.

%!function R = by_exponential (w)
%!  % An independent oracle: the matrix exponential of the cross-product matrix.
%!  R = expm ([0 -w(3) w(2); w(3) 0 -w(1); -w(2) w(1) 0]);
%!endfunction

%!test
%! % Regimes by name: zero, tiny, small, general, near and at a half turn.
%! cases = {[0; 0; 0], [3e-9; -1e-9; 2e-9], [1e-4; 2e-4; -3e-4], [0.3; -1.2; 0.7], ...
%!          (pi - 1e-7) * [1; 2; 2] / 3, pi * [0; 1; 0], pi * [1; 1; 0] / sqrt(2), ...
%!          (pi - 1e-3) * [-2; 1; 2] / 3};
%! for k = 1:numel(cases)
%!   w = cases{k};
%!   R = rodrigues(w, 0);
%!   assert (R, by_exponential (w), 1e-14);
%!   back = rodrigues_inverse(R);
%!   if (norm (w) > pi - 1e-6)
%!     % At a half turn w and -w are the same rotation.
%!     assert (min (norm (back - w), norm (back + w)) < 1e-7);
%!   else
%!     assert (back, w, 1e-14 * max (1, norm (w)) + 1e-20);
%!   end
%!   assert (rodrigues(back, 0), R, 1e-14);
%! end

%!test
%! % Several at once, and the angle of the result stays in [0, pi].
%! rand ('state', 9);
%! w = 4 * (rand(3, 200) - 0.5);
%! R = rodrigues(w, 0);
%! back = rodrigues_inverse(R);
%! assert (all (sqrt (sum (back .^ 2)) <= pi + 1e-15));
%! assert (rodrigues(back, 0), R, 1e-13);

%!test
%! % By default the identity below 1e-6, exactly as the camera model: the
%! % plug-in projects with the same matrix.
%! assert (rodrigues([5e-7; 0; 0]), eye(3));
%! assert (rodrigues([1e-6; 0; 0])(3, 2), sin (1e-6));
%! calib = [500; 500; 320; 240];
%! X = [0.3; -0.2; 1];
%! for w = {[0.2; 0.1; -0.3], [5e-7; 0; 0], [0; 0; 2]}
%!   cam = [w{1}; 0.1; 0.2; 5];
%!   Xc = rodrigues(w{1}) * X + cam(4:6);
%!   assert (lm_linearize(calib, cam, X, [0; 0], 1), [500 * Xc(1) / Xc(3) + 320; 500 * Xc(2) / Xc(3) + 240], 1e-10);
%! end

%!error id=rodrigues:badVector rodrigues([1; 2])
%!error id=rodrigues_inverse:badMatrix rodrigues_inverse(eye(2))
