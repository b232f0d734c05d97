function side = ba_side(cam, pt, ncams, npts, d)
%BA_SIDE  The side whose reduced system is predicted cheaper to form and
%   factorise, from how many observations each point and each camera has
%   (see the help of bundle_adjust).
per_point = accumarray(pt, 1, [npts 1]);
per_camera = accumarray(cam, 1, [ncams 1]);
if side_cost(sum(per_point .^ 2), d * ncams, d, 3) <= ...
   side_cost(sum(per_camera .^ 2), 3 * npts, 3, d)
  side = 'points';
else
  side = 'cameras';
end
end

function t = side_cost(pairs, n, kept, gone)
% Predicted work, in units of one operation of the factorisation, of a
% system of N unknowns in blocks of KEPT formed from PAIRS pairs of
% observations that share an eliminated partner with GONE unknowns. Each
% pair adds a kept x gone by gone x kept product to one block, so there are
% at most PAIRS blocks, and never more than the N^2 entries; the
% factorisation takes about N * (entries per column)^2 operations, at most
% N^3 / 3 (full). Measured with one thread: forming ran at 5e-11 s per
% operation of the products plus 1.5e-8 s per stored entry, the
% factorisation at 3e-11 s per operation, on film-like scenes (30 to 800
% cameras, 30 to 1,500 points, each point in 90% of the cameras),
% video-like ones (40 to 600 cameras, 2,667 to 40,000 points) and the
% bundled Ladybug problem, on both sides; the estimate ranked the sides
% right on every one. It overestimates sparse systems (pairs of cameras that
% share many points count once per point), which only errs on the safe side
% for the sequences that are sparse on the points side.
entries = min(n ^ 2, kept ^ 2 * pairs);
t = (5 / 3) * pairs * kept * gone * kept + 500 * entries + min(n ^ 3 / 3, entries ^ 2 / n);
end
