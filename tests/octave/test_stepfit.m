% Tests of the Octave build of stepfit (build/octave/stepfit.mex), run by
% `test test_stepfit`.

%!shared D, y, v
%! D = [1; 2; 3];
%! y = [1 2 3.5];
%! v = [1 0.5 2];

%!test
%! % One weight, worked by hand: step 1 measures |D*0 - y| = 6.5 and moves
%! % to 0.01*15.5; step 2 measures sum |v .* r| = 7.76 > 6.5 and shrinks;
%! % step 3 measures the same weights (ratio 1) and grows, as do 4 and 5.
%! [w, r, E, H, S, stopped] = stepfit(D, y, v, 6, 0.01, 0, 1);
%! assert (size (E), [6 1]);
%! assert (size (H), [1 7]);
%! assert (E(1:3), [6.5; 7.76; 7.76], 1e-12);
%! assert (E(6), 0);
%! assert (H(1:3), [0 0.155 0.155], 1e-15);
%! assert (H(7), 0);
%! assert (S, [1; 1; 0.5; 0.5 * 1.05; 0.5 * 1.05^2; 0.5 * 1.05^3], 1e-15);
%! assert (w, H(5));
%! assert (r, (D * w)' - y, 1e-15);
%! assert (stopped, 0);

%!test
%! % Two weights: E(1) = 5.5, H(:, 2) = 0.1 * D'*y = (0.55, 0.7); both later
%! % steps grow.
%! [w, r, E, H, S, stopped] = stepfit([1 0; 1 1; 1 2], [1 2 2.5], [1 1 2], 4, 0.1, [0 0], 1);
%! assert (E(1:2), [5.5; 2.3], 1e-12);
%! assert (H(:, 2), [0.55; 0.7], 1e-15);
%! assert (S, [1; 1; 1.05; 1.05^2], 1e-15);
%! assert (E(4), 0);
%! assert (H(:, 5), [0; 0]);
%! assert (w, H(:, 3)');
%! assert (stopped, 0);

%!test
%! % K is truncated: 2.9 acts as 2, and only step 1 runs.
%! [w, r, E, H, S, stopped] = stepfit(D, y, v, 2.9, 0.01, 0.5, 3);
%! assert (size (E), [2 1]);
%! assert (size (H), [1 3]);
%! assert (w, 0.5);
%! assert (r, [0.5 1 1.5] - y);
%! assert (E, [sum(abs(r)); 0]);
%! assert (S, [3; 3]);
%! assert (H(3), 0);
%! assert (stopped, 0);

%!test
%! % No samples: every error is 0, every later step shrinks, and the ten
%! % equal errors stop the fit at step 16.
%! [w, r, E, H, S, stopped] = stepfit(zeros(0, 2), [], [], 30, 0.1, [1 2], 1);
%! assert (stopped, 1);
%! assert (w, [1 2]);
%! assert (size (r), [1 0]);
%! assert (S(17), 0.1);
%! assert (all (S(18:end) == 0));

%!test
%! % The result slots: storing only into the slots Octave provides.
%! sentinel = magic(4);
%! [w0, r0, E0, H0, S0, s0] = stepfit(D, y, v, 6, 0.01, 0, 1);
%! for k = 1:300
%!   w = stepfit(D, y, v, 6, 0.01, 0, 1);
%!   [w2, r2, E2] = stepfit(D, y, v, 6, 0.01, 0, 1);
%!   stepfit(D, y, v, 6, 0.01, 0, 1);
%! end
%! assert ({w, w2, r2, E2, ans}, {w0, w0, r0, E0, w0});
%! assert (sentinel, magic(4));
%! [w1, r1, E1, H1, S1, s1] = stepfit(D, y, v, 6, 0.01, 0, 1);
%! assert ({w1, r1, E1, H1, S1, s1}, {w0, r0, E0, H0, S0, s0});

% The two count errors have fixed texts and no identifier.
%!error <Wrong number of input arguments> stepfit(D, y, v, 6, 0.01, 0)
%!error <Wrong number of input arguments> stepfit(D, y, v, 6, 0.01, 0, 1, 1)
%!error <Too many output arguments!> [a, b, c, d, e, f, g] = stepfit(D, y, v, 6, 0.01, 0, 1);
%!error <Wrong number of input arguments> [a, b, c, d, e, f, g] = stepfit(D, y, v, 6, 0.01, 0);
% Every other malformed call is refused with its identifier.
%!error id=stepfit:notRealDouble stepfit(single(D), y, v, 6, 0.01, 0, 1)
%!error id=stepfit:notRealDouble stepfit(D, y + 1i, v, 6, 0.01, 0, 1)
%!error id=stepfit:notRealDouble stepfit(D, y, sparse(v), 6, 0.01, 0, 1)
%!error id=stepfit:notRealDouble stepfit(D, y, v, int8(6), 0.01, 0, 1)
%!error id=stepfit:emptyArgument stepfit(D, y, v, [], 0.01, 0, 1)
%!error id=stepfit:emptyArgument stepfit(D, y, v, 6, [], 0, 1)
%!error id=stepfit:emptyArgument stepfit(D, y, v, 6, 0.01, 0, [])
%!error id=stepfit:badStepCount stepfit(D, y, v, 1, 0.01, 0, 1)
%!error id=stepfit:badStepCount stepfit(D, y, v, 1.99, 0.01, 0, 1)
%!error id=stepfit:badStepCount stepfit(D, y, v, NaN, 0.01, 0, 1)
%!error id=stepfit:badStepCount stepfit(D, y, v, Inf, 0.01, 0, 1)
%!error id=stepfit:sizeOverflow stepfit(D, y, v, 1e300, 0.01, 0, 1)
%!error id=stepfit:sizeOverflow stepfit([D D], y, v, 1e18, 0.01, [0 0], 1)
%!error id=stepfit:tooFewElements stepfit(D, y(1:2), v, 6, 0.01, 0, 1)
%!error id=stepfit:tooFewElements stepfit(D, y, v(1:2), 6, 0.01, 0, 1)
%!error id=stepfit:tooFewElements stepfit([D D], y, v, 6, 0.01, 0, 1)
%!error <step count K \(argument 4\) must be a finite number of at least 2, got 1.99> stepfit(D, y, v, 1.99, 0.01, 0, 1)
