% Tests of the problem files in and out: write_bal.m (against read_bal.m),
% read_bundler.m and write_ply.m; run by `test test_files`.

%!function name = write_text (text)
%!  name = [tempname() '.txt'];
%!  fid = fopen (name, 'w');
%!  fputs (fid, text);
%!  fclose (fid);
%!endfunction

%!function text = read_text (name)
%!  fid = fopen (name, 'r');
%!  text = fread (fid, Inf, 'char=>char')';
%!  fclose (fid);
%!endfunction

%!function R = by_exponential (w)
%!  % An independent Rodrigues: the exponential of the cross-product matrix.
%!  R = expm ([0 -w(3) w(2); w(3) 0 -w(1); -w(2) w(1) 0]);
%!endfunction

%!function p = list_problem (d)
%!  % Three cameras (one near a half turn, one nearly unrotated), five points,
%!  % nine observations in no particular order; full-precision doubles.
%!  rand ('state', 14);
%!  p.cameras = zeros (7, 3);
%!  p.cameras(:, 1) = [0.3; -1.2; 0.7; 0.4; 0.2; -6; 812.3 + rand(1)];
%!  p.cameras(:, 2) = [(pi - 1e-4) * [1; 2; 2] / 3; -0.3; 0.1; -7; 790 + rand(1)];
%!  p.cameras(:, 3) = [3e-9; -1e-9; 2e-9; 0.1 * rand(2, 1); -5; 805 + rand(1)];
%!  p.cameras(1:6, :) = p.cameras(1:6, :) + 1e-3 * rand (6, 3);
%!  p.points = rand (3, 5) - 0.5;
%!  p.cam = [1 2 3 1 2 3 1 3 2];
%!  p.pt = [1 1 1 2 3 4 5 5 2];
%!  p.obs = 400 * (rand (2, 9) - 0.5);
%!  f = p.cameras(7, :);
%!  p.calib = [f; f; zeros(2, 3)];
%!  if (d == 6)
%!    p.cameras = p.cameras(1:6, :);
%!  elseif (d == 10)
%!    p.cameras = [p.cameras(1:7, :); f; zeros(2, 3)];
%!  end
%!endfunction

%!function [calib, cameras, points, obs, cam, pt] = read_list (file, d)
%!  % read_bal's list form; where it does not exist yet, its dense form turned
%!  % into the list in camera-major order (the caller compares sorted lists).
%!  try
%!    [calib, cameras, points, obs, cam, pt] = read_bal (file, d, 'list');
%!  catch err
%!    if (~strcmp (err.identifier, 'Octave:invalid-fun-call'))
%!      rethrow (err);
%!    end
%!    [calib, cameras, points, measured, visible] = read_bal (file, d);
%!    pair = find (visible(:) ~= 0)';
%!    [pt, cam] = ind2sub (size (visible), pair);
%!    obs = reshape (measured, 2, []);
%!    obs = obs(:, pair);
%!  end
%!  cam = reshape (cam, 1, []);
%!  pt = reshape (pt, 1, []);
%!endfunction

%!function [obs, cam, pt] = by_pair (obs, cam, pt)
%!  [~, order] = sortrows ([cam(:) pt(:)]);
%!  obs = obs(:, order);
%!  cam = cam(order);
%!  pt = pt(order);
%!endfunction

%!function assert_same_rotations (w, back)
%!  % The one rounding of the round trip: each rotation goes through its
%!  % matrix (rodrigues, then rodrigues_inverse) once each way.
%!  for i = 1:size (w, 2)
%!    assert (rodrigues (back(:, i), 0), rodrigues (w(:, i), 0), 4 * eps);
%!    if (norm (w(:, i)) < pi - 1e-3)
%!      assert (back(:, i), w(:, i), 8 * eps * max (1, norm (w(:, i))));
%!    end
%!  end
%!endfunction

%!function X = bal_projection (file)
%!  % The file's own model, read without read_bal: P = R*X + t,
%!  % p = -f*P(1:2)/P(3), for every listed observation.
%!  fid = fopen (file, 'r');
%!  v = fscanf (fid, '%f');
%!  fclose (fid);
%!  ncams = v(1); npts = v(2); nobs = v(3);
%!  o = reshape (v(4:3 + 4 * nobs), 4, nobs);
%!  c = reshape (v(4 + 4 * nobs:3 + 4 * nobs + 9 * ncams), 9, ncams);
%!  x = reshape (v(4 + 4 * nobs + 9 * ncams:end), 3, npts);
%!  X = zeros (2, nobs);
%!  for k = 1:nobs
%!    i = o(1, k) + 1;
%!    P = by_exponential (c(1:3, i)) * x(:, o(2, k) + 1) + c(4:6, i);
%!    X(:, k) = -c(7, i) * P(1:2) / P(3);
%!  end
%!endfunction

%!function X = model_projection (calib, cameras, points, cam, pt)
%!  % lm_linearize's projection of every listed observation.
%!  ncams = size (cameras, 2); npts = size (points, 2);
%!  visible = zeros (npts, ncams);
%!  visible(sub2ind (size (visible), pt, cam)) = 1;
%!  Xall = lm_linearize (calib, cameras, points, zeros (2, npts, ncams), visible);
%!  Xall = reshape (Xall, 2, []);
%!  X = Xall(:, sub2ind ([npts ncams], pt, cam));
%!endfunction

%% ---- write_bal -> read_bal

%!test
%! % Each parameter count: everything but the rotation vectors comes back
%! % bit for bit, those to a few units in the last place.
%! for d = [6 7 10]
%!   p = list_problem (d);
%!   file = [tempname() '.txt'];
%!   write_bal (file, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt);
%!   [calib, cameras, points, obs, cam, pt] = read_list (file, d);
%!   delete (file);
%!   assert (isequal (calib, p.calib));
%!   assert (isequal (size (cameras), size (p.cameras)));
%!   assert (isequal (cameras(4:end, :), p.cameras(4:end, :)));
%!   assert_same_rotations (p.cameras(1:3, :), cameras(1:3, :));
%!   assert (isequal (points, p.points));
%!   [obs, cam, pt] = by_pair (obs, cam, pt);
%!   [want, want_cam, want_pt] = by_pair (p.obs, p.cam, p.pt);
%!   assert (isequal (obs, want) && isequal (cam, want_cam) && isequal (pt, want_pt));
%! end

%!test
%! % The list form of read_bal, once there, keeps the written order.
%! p = list_problem (7);
%! file = [tempname() '.txt'];
%! write_bal (file, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt);
%! try
%!   [~, ~, ~, obs, cam, pt] = read_bal (file, 7, 'list');
%!   assert (isequal (obs, p.obs) && isequal (cam(:)', p.cam) && isequal (pt(:)', p.pt));
%! catch err
%!   if (~strcmp (err.identifier, 'Octave:invalid-fun-call'))
%!     rethrow (err);
%!   end
%! end
%! delete (file);

%!test
%! % The file itself, read without read_bal: counts, indices from 0, y up,
%! % k1 = k2 = 0, translations with rows 2 and 3 negated; and its camera
%! % model puts every point where lm_linearize does, y negated.
%! p = list_problem (7);
%! file = [tempname() '.txt'];
%! write_bal (file, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt);
%! fid = fopen (file, 'r');
%! v = fscanf (fid, '%f');
%! fclose (fid);
%! assert (v(1:3)', [3 5 9]);
%! o = reshape (v(4:39), 4, 9);
%! assert (isequal (o, [p.cam - 1; p.pt - 1; p.obs(1, :); -p.obs(2, :)]));
%! c = reshape (v(40:66), 9, 3);
%! assert (isequal (c(4:6, :), p.cameras(4:6, :) .* [1; -1; -1]));
%! assert (isequal (c(7:9, :), [p.cameras(7, :); zeros(2, 3)]));
%! for i = 1:3
%!   assert (by_exponential (c(1:3, i)), diag ([1 -1 -1]) * by_exponential (p.cameras(1:3, i)), 1e-14);
%! end
%! assert (isequal (reshape (v(67:end), 3, 5), p.points));
%! X = model_projection (p.calib, p.cameras, p.points, p.cam, p.pt);
%! assert (bal_projection (file), X .* [1; -1], 1e-9 * max (abs (X(:))));
%! delete (file);

%!test
%! % Values the camera model does not read are not written: at d = 7 CALIB's
%! % focal lengths, at d = 8 and 9 the rows beyond 6. They read back as f.
%! p = list_problem (7);
%! calib = p.calib;
%! calib(1:2, :) = 1;
%! file = [tempname() '.txt'];
%! write_bal (file, calib, p.cameras, p.points, p.obs, p.cam, p.pt);
%! assert (isequal (read_list (file, 7), p.calib));
%! for d = [8 9]
%!   write_bal (file, p.calib, [p.cameras(1:6, :); -ones(d - 6, 3)], p.points, p.obs, p.cam, p.pt);
%!   [calib, cameras] = read_list (file, d);
%!   assert (isequal (calib, p.calib));
%!   assert (isequal (cameras(7:d, :), p.calib(1:d - 6, :)));
%! end
%! delete (file);

%!test
%! % 'Convert': a principal point off the origin moves into the
%! % observations, and the residuals stay what they were.
%! p = list_problem (10);
%! p.cameras(9:10, :) = [12.5 -3 0.25; 7 0 -40.125];
%! file = [tempname() '.txt'];
%! write_bal (file, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, 'Convert', true);
%! [calib, cameras, points, obs, cam, pt] = read_list (file, 10);
%! delete (file);
%! assert (isequal (cameras(9:10, :), zeros (2, 3)));
%! before = p.obs - model_projection (p.calib, p.cameras, p.points, p.cam, p.pt);
%! after = obs - model_projection (calib, cameras, points, cam, pt);
%! [after, cam, pt] = by_pair (after, cam, pt);
%! [before, want_cam, want_pt] = by_pair (before, p.cam, p.pt);
%! assert (isequal (cam, want_cam) && isequal (pt, want_pt));
%! assert (after, before, 1e-9);

%!test
%! % An empty problem and one without observations are still BAL files.
%! file = [tempname() '.txt'];
%! write_bal (file, zeros (4, 0), zeros (7, 0), zeros (3, 0), zeros (2, 0), [], []);
%! assert (strtrim (read_text (file)), '0 0 0');
%! p = list_problem (7);
%! write_bal (file, p.calib, p.cameras, p.points, zeros (2, 0), [], []);
%! v = sscanf (read_text (file), '%f');
%! assert (numel (v), 3 + 27 + 15);
%! delete (file);

%!test
%! % What BAL cannot hold is refused, naming the camera; 'Convert' does not
%! % average two focal lengths.
%! p10 = list_problem (10);
%! p7 = list_problem (7);
%! p6 = list_problem (6);
%! cases = {
%!   % parameter count 7: the principal point is CALIB's
%!   p7, @(q) setfield (q, 'calib', [q.calib(:, 1:2), [1; 1; 0.5; 0]]), 3, false
%!   % 6: all intrinsics from CALIB
%!   p6, @(q) setfield (q, 'calib', [q.calib(:, 1), [800; 801; 0; 0], q.calib(:, 3)]), 2, true
%!   p6, @(q) setfield (q, 'calib', [[800; 800; 0; -2], q.calib(:, 2:3)]), 1, false
%!   % 10: all from CAMERAS
%!   p10, @(q) setfield (q, 'cameras', [q.cameras(:, 1), [q.cameras(1:7, 2); 802; 0; 0], q.cameras(:, 3)]), 2, true
%!   p10, @(q) setfield (q, 'cameras', [q.cameras(:, 1:2), [q.cameras(1:8, 3); 0; 1e-300]]), 3, false
%! };
%! file = [tempname() '.txt'];
%! for k = 1:rows (cases)
%!   q = cases{k, 2}(cases{k, 1});
%!   for convert = [false true]
%!     err = [];
%!     try
%!       write_bal (file, q.calib, q.cameras, q.points, q.obs, q.cam, q.pt, 'Convert', convert);
%!     catch err
%!     end
%!     if (isempty (err))
%!       assert (convert && ~cases{k, 4}, 'case %d was written', k);
%!     else
%!       assert (err.identifier, 'write_bal:cannotHold');
%!       assert (~isempty (strfind (err.message, sprintf ('camera %d ', cases{k, 3}))), err.message);
%!       assert (~convert || cases{k, 4}, 'case %d: %s', k, err.message);
%!     end
%!   end
%! end
%! if (exist (file, 'file'))
%!   delete (file);
%! end

%!test
%! % read -> write -> read, k1 and k2 included: every number comes back to
%! % the last bit (17 digits), the rotation vectors to a few units in the
%! % last place (they go through their matrices).
%! ladybug = fullfile (fileparts (which ('read_bal')), '..', 'data', 'problem-49-7776-pre.txt.bz2');
%! a = cell (1, 7);
%! b = cell (1, 7);
%! [a{:}] = read_bal (ladybug, 7, 'list');
%! assert (all (a{7}(1, :) ~= 0) && all (a{7}(2, :) ~= 0));
%! file = [tempname() '.txt'];
%! write_bal (file, a{1:6}, 'Distortion', a{7});
%! [b{:}] = read_bal (file, 7, 'list');
%! delete (file);
%! assert (isequal (b([1 3:7]), a([1 3:7])));
%! assert (isequal (b{2}(4:end, :), a{2}(4:end, :)));
%! assert_same_rotations (a{2}(1:3, :), b{2}(1:3, :));

%!test
%! % 'Distortion' in each form the lens coefficients come in (k1, k2, p1,
%! % p2, k3; per camera or one column for all): BAL's k1, k2 per camera.
%! p = list_problem (7);
%! k = [-0.1 0.02 0.3; 0.01 -0.002 0];
%! cases = {
%!   k,                        k
%!   k(:, 2),                  repmat(k(:, 2), 1, 3)
%!   k(1, :),                  [k(1, :); 0 0 0]
%!   [k; zeros(2, 3)],         k
%!   [k(:, 1); 0; 0; 0],       repmat(k(:, 1), 1, 3)
%!   int8([1; -2]),            [1 1 1; -2 -2 -2]
%!   [],                       zeros(2, 3)
%! };
%! file = [tempname() '.txt'];
%! for c = 1:rows (cases)
%!   write_bal (file, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, 'Distortion', cases{c, 1});
%!   [~, ~, ~, ~, ~, ~, got] = read_bal (file, 7, 'list');
%!   assert (isequal (got, cases{c, 2}), 'case %d', c);
%! end
%! delete (file);

%!test
%! % Indices of any numeric class, as other tools hand them over: the same
%! % file as with doubles, rows or columns.
%! p = list_problem (7);
%! file = [tempname() '.txt'];
%! write_bal (file, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt);
%! want = read_text (file);
%! for cls = {'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64', 'single'}
%!   write_bal (file, p.calib, p.cameras, p.points, p.obs, cast (p.cam, cls{1}), cast (p.pt(:), cls{1}));
%!   assert (strcmp (read_text (file), want), cls{1});
%! end
%! delete (file);

%!shared p, file
%! p = list_problem (7);
%! file = [tempname() '.txt'];
%!error id=write_bal:badSize write_bal (file, p.calib, p.cameras(1:5, :), p.points, p.obs, p.cam, p.pt)
%!error id=write_bal:badSize write_bal (file, p.calib(:, 1:2), p.cameras, p.points, p.obs, p.cam, p.pt)
%!error id=write_bal:badSize write_bal (file, p.calib, p.cameras, p.points(1:2, :), p.obs, p.cam, p.pt)
%!error id=write_bal:badSize write_bal (file, p.calib, p.cameras, p.points, p.obs, p.cam(1:8), p.pt)
%!error <PT\(4\) is 6> write_bal (file, p.calib, p.cameras, p.points, p.obs, p.cam, [1 1 1 6 3 4 5 5 2])
%!error <CAM\(2\) is 1.5> write_bal (file, p.calib, p.cameras, p.points, p.obs, [1 1.5 3 1 2 3 1 3 2], p.pt)
%!error id=write_bal:notFinite write_bal (file, p.calib, p.cameras, [p.points(:, 1:4), [0; NaN; 0]], p.obs, p.cam, p.pt)
%!error id=write_bal:badArgument write_bal (file, p.calib, p.cameras, p.points, complex (p.obs), p.cam, p.pt)
%!error id=write_bal:unknownOption write_bal (file, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, 'Average', true)
%!error id=write_bal:badOption write_bal (file, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, 'Convert', 2)
%!error id=write_bal:cannotWrite write_bal ('/nonexistent/dir/x.txt', p.calib, p.cameras, p.points, p.obs, p.cam, p.pt)
%!test
%! % No file is made by a refused call.
%! assert (~exist (file, 'file'));

%% ---- read_bundler

%!function text = bundler_text (cams, points)
%!  % A bundle file from cams (struct array: f, k, R, t) and points (struct
%!  % array: X, color, views = rows (cam, key, x, y)).
%!  text = sprintf ('# Bundle file v0.3\n%d %d\n', numel (cams), numel (points));
%!  for c = cams
%!    text = [text, sprintf('%.17g %.17g %.17g\n', [c.f, c.k]), sprintf('%.17g %.17g %.17g\n', c.R'), ...
%!            sprintf('%.17g %.17g %.17g\n', c.t)];
%!  end
%!  for q = points
%!    text = [text, sprintf('%.17g %.17g %.17g\n%d %d %d\n%d', q.X, q.color, rows (q.views)), ...
%!            sprintf(' %d %d %.17g %.17g', q.views'), sprintf('\n')];
%!  end
%!endfunction

%!function [cams, points] = bundler_scene ()
%!  % Three cameras, the second not reconstructed (f = 0, zeros); five
%!  % points, the fourth seen by no camera, the fifth only by camera 1 (from
%!  % 0), which has no pose. Views are the file's projection -f*P(1:2)/P(3),
%!  % y up, of P = R*X + t.
%!  w = {[0.1; -0.2; 0.05], [], [-0.3; 2.9; 0.2]};
%!  t = {[0.2; -0.1; -5], [], [0.3; 0.4; -6]};
%!  f = [700.5 0 640.25];
%!  X = [0.1 0.2 0.3; -0.2 0.1 0; 0.3 -0.1 0.2; 0 0 0; 0.05 0.1 -0.1]';
%!  for i = 1:3
%!    cams(i).f = f(i);
%!    cams(i).k = [-0.01 0.002] * (i ~= 2);
%!    if (f(i) == 0)
%!      cams(i).R = zeros (3);
%!      cams(i).t = zeros (3, 1);
%!    else
%!      cams(i).R = by_exponential (w{i});
%!      cams(i).t = t{i};
%!    end
%!  end
%!  seen = {[0 2], [2 0], [2], [], [1]};
%!  for j = 1:5
%!    views = zeros (0, 4);
%!    for i = seen{j}
%!      if (cams(i + 1).f == 0)
%!        uv = [12.5 -8];
%!      else
%!        P = cams(i + 1).R * X(:, j) + cams(i + 1).t;
%!        uv = -cams(i + 1).f * P(1:2)' / P(3);
%!      end
%!      views(end + 1, :) = [i, 10 * j + i, uv];
%!    end
%!    points(j) = struct ('X', X(:, j), 'color', [10 * j; 128; 255 - j], 'views', views);
%!  end
%!endfunction

%!test
%! [cams, points] = bundler_scene ();
%! file = write_text (bundler_text (cams, points));
%! state = warning ('off', 'all');
%! [calib, cameras, points_out, obs, cam, pt, info] = read_bundler (file);
%! warning (state);
%! % Camera 1 (from 0) and its one observation left out; points 3 and 4
%! % (from 0) are then observed nowhere.
%! assert (info.camera_index, [1 3]);
%! assert (info.point_index, [1 2 3]);
%! assert ([info.dropped_cameras, info.dropped_points, info.dropped_observations], [1 2 1]);
%! assert (calib, [700.5 640.25; 700.5 640.25; 0 0; 0 0]);
%! assert (size (cameras), [7 2]);
%! assert (cameras(7, :), [700.5 640.25]);
%! flip = diag ([1 -1 -1]);
%! for i = 1:2
%!   c = cams(info.camera_index(i));
%!   assert (rodrigues (cameras(1:3, i), 0), flip * c.R, 1e-14);
%!   assert (isequal (cameras(4:6, i), flip * c.t));
%! end
%! assert (isequal (points_out, [points(1:3).X]));
%! assert (info.color, [10 20 30; 128 128 128; 254 253 252]);
%! % File order: point by point, each point's views as listed.
%! assert (cam, [1 2 2 1 2]);
%! assert (pt, [1 1 2 2 3]);
%! assert (info.key, [10 12 22 20 32]);
%! views = vertcat (points(1:3).views);
%! assert (isequal (obs, [views(:, 3)'; -views(:, 4)']));
%! % The converted cameras put every point where the file's cameras did.
%! X = model_projection (calib, cameras, points_out, cam, pt);
%! assert (X, obs, 1e-9);

%!test
%! % The parameter count chooses where the focal length goes.
%! [cams, points] = bundler_scene ();
%! file = write_text (bundler_text (cams, points));
%! state = warning ('off', 'all');
%! [calib6, cameras6] = read_bundler (file, 6);
%! [calib10, cameras10] = read_bundler (file, 10);
%! warning (state);
%! assert (size (cameras6), [6 2]);
%! assert (calib6(1, :), [700.5 640.25]);
%! assert (cameras10(7:10, :), calib10);

%!warning <left out 1 points without an observation>
%! [cams, points] = bundler_scene ();
%! read_bundler (write_text (bundler_text (cams, points(1:4))));

%!warning id=read_bundler:unreconstructedCamera
%! % Point 4 (from 0) is also seen by camera 0, so it stays.
%! [cams, points] = bundler_scene ();
%! points(5).views(end + 1, :) = [0 7 1.5 2.5];
%! read_bundler (write_text (bundler_text (cams, points(5))));

%!test
%! % A file the format allows with nothing observed, and with nothing at all.
%! state = warning ('off', 'read_bundler:unobservedPoints');
%! [calib, cameras, points, obs, cam, pt] = read_bundler (write_text (sprintf ('# Bundle file v0.3\n0 1\n1 2 3\n0 0 0\n0\n')));
%! warning (state);
%! assert (size (cameras), [7 0]);
%! assert (size (points), [3 0]);
%! assert (size (obs), [2 0]);
%! [calib, cameras, points, obs] = read_bundler (write_text (sprintf ('# Bundle file v0.3\r\n0 0\r\n')));
%! assert (isempty (cameras) && isempty (points) && isempty (obs));

%!test
%! % Malformed and truncated files: the error names the file and the line.
%! [cams, points] = bundler_scene ();
%! good = strsplit (bundler_text (cams, points(1:3)), "\n");
%! good = good(1:end - 1);
%! % Lines: 1 header, 2 counts, 3..17 cameras (3: f of camera 0, 4..6 its R,
%! % 8: f of camera 1), 18..26 points (20: view list of point 0).
%! join = @(lines) [strjoin(lines, "\n"), "\n"];
%! edit = @(k, s) join ([good(1:k - 1), {s}, good(k + 1:end)]);
%! cut = @(text, n) text(1:end - n);
%! cases = {
%!   'header',           [strrep(good{1}, '0.3', '0.2'), "\n", join(good(2:end))], 1, 'badFile', 'v0.3'
%!   'empty file',       '', 1, 'badFile', 'v0.3'
%!   'header only',      sprintf('# Bundle file v0.3\n'), 1, 'truncated', 'ends here'
%!   'counts',           edit(2, '3 3 1'), 2, 'badFile', '"ncams npts" must hold 2'
%!   'counts not whole', edit(2, '3 -3'), 2, 'badFile', 'whole numbers'
%!   'not a number',     edit(5, '0.1 0.2 O.3'), 5, 'badFile', '"O.3" is not a number'
%!   'not a number too', edit(5, '0.1 0.2 nan'), 5, 'badFile', '"nan" is not a number'
%!   'out of range',     edit(7, '1 2 1e999'), 7, 'badFile', 'range of doubles'
%!   'camera line',      edit(6, '0.1 0.2'), 6, 'badFile', 'row 3 of R of camera 0 must hold 3'
%!   'not a rotation',   edit(4, sprintf('%.17g %.17g %.17g', 2 * cams(1).R(1, :))), 4, 'badFile', 'camera 0 has no rotation'
%!   'cut in cameras',   join(good(1:12)), 12, 'truncated', 'after 2 of its 3 cameras'
%!   'cut in a line',    [join(good(1:19)), '2 0 10'], 20, 'truncated', 'view list of point 0'
%!   'cut in points',    join(good(1:24)), 24, 'truncated', 'after 2 of its 3 points'
%!   'view count',       edit(20, '2.5 0 1 1 1'), 20, 'badFile', 'whole number'
%!   'view list',        edit(20, [good{20}, ' 1']), 20, 'badFile', 'view list of point 0 must hold 9'
%!   'colour',           edit(22, '1 2'), 22, 'badFile', 'the colour of point 1'
%!   'camera index',     edit(20, '1 3 0 1 1'), 20, 'badFile', 'camera from 0 to 2'
%!   'feature index',    edit(20, '1 0 -1 1 1'), 20, 'badFile', 'whole feature number'
%!   'extra line',       [join(good), sprintf('\n\n1 2 3\n')], 29, 'badFile', 'more lines than'
%!   'cut in a number',  cut(join(good), 2), 26, 'truncated', 'ends inside a number'
%!   'cut at the break', cut(join(good), 1), 26, 'truncated', 'cut short'
%!   'negative f',       edit(3, '-700.5 -0.01 0.002'), 3, 'badFile', 'camera 0 has f = -700.5'
%!   'double sign',      edit(5, '0.1 0.2 --5.207e+01'), 5, 'badFile', '"--5.207e+01" is not a number'
%! };
%! for k = 1:rows (cases)
%!   file = write_text (cases{k, 2});
%!   try
%!     read_bundler (file);
%!     error ('case "%s" was read', cases{k, 1});
%!   catch err
%!     want = sprintf ('%s, line %d: ', file, cases{k, 3});
%!     assert (err.identifier, ['read_bundler:' cases{k, 4}], cases{k, 1});
%!     assert (~isempty (strfind (err.message, want)), '%s: %s', cases{k, 1}, err.message);
%!     assert (~isempty (strfind (err.message, cases{k, 5})), '%s: %s', cases{k, 1}, err.message);
%!   end
%!   delete (file);
%! end

%!test
%! % The number grammar, token by token: [-+]?(digits, one '.' at most, one
%! % digit at least)([eE][-+]?digits)?. Tried in the colour of point 0, line 19.
%! [cams, points] = bundler_scene ();
%! good = strsplit (bundler_text (cams, points(1:3)), "\n");
%! numbers = {'7', '+.5', '5.', '-1E-3', '.5e+7', '0012', '-0', '1e0', '1.e5'};
%! others = {'1-2', '-', '.', '1e', 'e5', '1.2.3', '1e5.0', '+-1', '1e+', '.e1', ...
%!           '--1', '1ee2', '1,5', '0x10', 'Inf', '1e5e', '-.', '2+', '1e-', '+e1', ...
%!           '.1.', '1+e5', '1e5+', '+.', 'NA', 'NaN'};
%! for k = 1:numel (numbers) + numel (others)
%!   if (k <= numel (numbers))
%!     token = numbers{k};
%!   else
%!     token = others{k - numel(numbers)};
%!   end
%!   lines = good;
%!   lines{19} = ['1 2 ' token];
%!   file = write_text (strjoin (lines, "\n"));
%!   try
%!     [~, ~, ~, ~, ~, ~, info] = read_bundler (file);
%!     assert (k <= numel (numbers), '"%s" was read as a number', token);
%!     assert (info.color(3, 1), str2double (token));
%!   catch err
%!     assert (k > numel (numbers), '"%s": %s', token, err.message);
%!     assert (~isempty (strfind (err.message, sprintf ('line 19: "%s" is not a number', token))), err.message);
%!   end
%!   delete (file);
%! end

%!error id=read_bundler:noFile read_bundler ('/nonexistent/bundle.out')
%!error id=read_bundler:badParameterCount read_bundler ('/nonexistent/bundle.out', 11)

%!test
%! % k1, k2 of the cameras returned (the unreconstructed one left out),
%! % and with them the model puts every point where the file's camera with
%! % its lens does: p = -P(1:2)/P(3), f*(1 + k1*|p|^2 + k2*|p|^4)*p, y up.
%! % An empty D is the default, as for read_bal.
%! [cams, points] = bundler_scene ();
%! file = write_text (bundler_text (cams, points));
%! state = warning ('off', 'all');
%! got = cell (1, 8);
%! [got{:}] = read_bundler (file);
%! again = cell (1, 8);
%! [again{:}] = read_bundler (file, []);
%! warning (state);
%! delete (file);
%! assert (isequal (again, got));
%! [cameras, k, info] = deal (got{2}, got{8}, got{7});
%! assert (isequal (k, reshape ([cams(info.camera_index).k], 2, [])));
%! for i = 1:2
%!   c = cams(info.camera_index(i));
%!   for j = 1:3
%!     P = c.R * points(j).X + c.t;
%!     p = -P(1:2) / P(3);
%!     want = c.f * (1 + c.k(1) * (p' * p) + c.k(2) * (p' * p)^2) * p;
%!     Xc = rodrigues (cameras(1:3, i), 0) * points(j).X + cameras(4:6, i);
%!     uv = Xc(1:2) / Xc(3);
%!     s = uv' * uv;
%!     assert (cameras(7, i) * (1 + k(1, i) * s + k(2, i) * s^2) * uv, [want(1); -want(2)], 1e-12 * norm (want));
%!   end
%! end

%% ---- write_ply

%!test
%! p = list_problem (7);
%! file = [tempname() '.ply'];
%! write_ply (file, p.points, p.cameras);
%! text = read_text (file);
%! delete (file);
%! split = strfind (text, "end_header\n");
%! header = strsplit (strtrim (text(1:split - 1)), "\n");
%! assert (header([1 2 4:end]), {'ply', 'format ascii 1.0', 'element vertex 8', ...
%!         'property double x', 'property double y', 'property double z', ...
%!         'property uchar red', 'property uchar green', 'property uchar blue'});
%! v = reshape (sscanf (text(split + 11:end), '%f'), 6, []);
%! assert (size (v), [6 8]);
%! assert (isequal (v(1:3, 1:5), p.points));
%! assert (v(4:6, :), [repmat([200; 200; 200], 1, 5), repmat([255; 0; 0], 1, 3)]);
%! % Each centre is where its camera's frame has its origin.
%! for i = 1:3
%!   R = by_exponential (p.cameras(1:3, i));
%!   assert (R * v(1:3, 5 + i) + p.cameras(4:6, i), zeros (3, 1), 1e-13);
%! end

%!test
%! % Colours per point or for all; points alone.
%! file = [tempname() '.ply'];
%! write_ply (file, [1 2; 3 4; 5 6], [], 'PointColor', [1 2; 3 4; 5 6], 'CameraColor', [0; 0; 9]);
%! text = read_text (file);
%! assert (~isempty (strfind (text, "element vertex 2\n")));
%! split = strfind (text, "end_header\n");
%! assert (reshape (sscanf (text(split + 11:end), '%f'), 6, []), [1 2; 3 4; 5 6; 1 2; 3 4; 5 6]);
%! write_ply (file, zeros (3, 0), zeros (7, 0));
%! assert (~isempty (strfind (read_text (file), "element vertex 0\nproperty")));
%! delete (file);

%!error id=write_ply:badSize write_ply ([tempname() '.ply'], ones (2, 4), zeros (7, 1))
%!error id=write_ply:badSize write_ply ([tempname() '.ply'], ones (3, 4), zeros (5, 1))
%!error id=write_ply:badOption write_ply ([tempname() '.ply'], ones (3, 4), [], 'PointColor', [1; 2; 256])
%!error id=write_ply:badOption write_ply ([tempname() '.ply'], ones (3, 4), [], 'PointColor', ones (3, 3))
%!error id=write_ply:unknownOption write_ply ([tempname() '.ply'], ones (3, 4), [], 'Colour', [1; 2; 3])
%!error id=write_ply:notFinite write_ply ([tempname() '.ply'], [1; Inf; 0])

%% ---- what the writers refuse

%!test
%! % Each refusal names what is wrong; the file is not made.
%! p = list_problem (7);
%! p10 = list_problem (10);
%! p10.cameras(9, 1) = -1e308;
%! p10.obs(1, 1) = 1e308;
%! far = p;
%! far.cameras(1:3, 2) = 1e300;
%! turned = [0; 0; pi / 4; 1.7e308; 1.7e308; 0];
%! k = [-0.1 0.02 0.3; 0.01 -0.002 0];
%! file = [tempname() '.txt'];
%! bal = @(q, varargin) write_bal (file, q.calib, q.cameras, q.points, q.obs, q.cam, q.pt, varargin{:});
%! cases = {
%!   @() bal(far), 'write_bal:notFinite', 'camera 2: its rotation vector'
%!   @() bal(p10, 'Convert', true), 'write_bal:notFinite', 'observation 1 (1e+308'
%!   @() bal(setfield(p, 'points', [p.points(:, 1:4), [0; NaN; 0]])), 'write_bal:notFinite', 'point 5 is not finite'
%!   @() bal(setfield(p, 'cameras', [p.cameras(:, 1), [p.cameras(1:6, 2); Inf], p.cameras(:, 3)])), 'write_bal:notFinite', 'camera 2 is not finite'
%!   @() bal(setfield(p, 'obs', [p.obs(:, 1:2), [-Inf; 0], p.obs(:, 4:end)])), 'write_bal:notFinite', 'observation 3 is not finite'
%!   @() bal(setfield(p, 'pt', [1 1 NaN 2 3 4 5 5 2])), 'write_bal:notFinite', 'observation 3 is not finite (PT(3) is NaN)'
%!   @() bal(p, 'Distortion', [k(:, 1:2), [NaN; 0]]), 'write_bal:notFinite', 'camera 3: its distortion'
%!   @() bal(p, 'Distortion', [k; 0 0 0; 0 1e-3 0]), 'write_bal:cannotHold', 'camera 2 has p2 = 0.001'
%!   @() bal(p, 'Distortion', [k; zeros(2, 3); 0 0 1e-6]), 'write_bal:cannotHold', 'camera 3 has k3 = 9.99'
%!   @() bal(p, 'Distortion', [k; 0 0 0]), 'write_bal:badOption', 'got 3 x 3'
%!   @() bal(p, 'Distortion', k(:, 1:2)), 'write_bal:badOption', 'got 2 x 2'
%!   @() bal(p, 'Distortion', 'none'), 'write_bal:badOption', 'got the text ''none'''
%!   @() bal(p, 'Distortion'), 'write_bal:badOptions', 'option Distortion has no value'
%!   @() bal(p, 'Convert', true, 'Distortion'), 'write_bal:badOptions', 'option Distortion has no value'
%!   @() bal(p, 3, true), 'write_bal:badOptions', 'option 1 is not a name, got the double 3'
%!   @() bal(p, 'Colour', true), 'write_bal:unknownOption', 'the options are Convert, Distortion'
%!   @() bal(setfield(p, 'obs', sparse(p.obs))), 'write_bal:badArgument', 'got a 2 x 9 sparse double'
%!   @() write_bal(7, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt), 'write_bal:badFile', 'got the double 7'
%!   @() write_ply(file, [p.points(:, 1), [NaN; 0; 0]]), 'write_ply:notFinite', 'point 2 is not finite'
%!   @() write_ply(file, p.points, [zeros(6, 1), [0; 0; 0; 0; Inf; 0]]), 'write_ply:notFinite', 'camera 2 is not finite'
%!   @() write_ply(file, p.points, turned), 'write_ply:notFinite', 'camera 1: its centre'
%!   @() write_ply(file, p.points, [], 'PointColor'), 'write_ply:badOptions', 'option PointColor has no value'
%!   @() write_ply(file, p.points, [], 'PointColor', single([1; 2])), 'write_ply:badOption', 'got a 2 x 1 single'
%!   @() write_ply(file, complex(p.points)), 'write_ply:badArgument', 'got a 3 x 5 complex double'
%! };
%! for c = 1:rows (cases)
%!   assert_error (cases{c, 1}, cases{c, 2}, cases{c, 3}, sprintf ('case %d', c));
%!   assert (~exist (file, 'file'), 'case %d made the file', c);
%! end

%!test
%! % A write that fails is an error, whether it fails in the first bytes
%! % (held in the stream's buffer until the end) or in the middle; a folder
%! % cannot be opened.
%! if (exist ('/dev/full', 'file'))
%!   small = list_problem (7);
%!   rand ('state', 3);
%!   big = struct ('calib', [1; 1; 0; 0], 'cameras', [0.1; 0; 0; 0; 0; 5; 1], 'points', rand (3, 5000), ...
%!                 'obs', rand (2, 5000), 'cam', ones (1, 5000), 'pt', 1:5000);
%!   folder = tempname ();
%!   mkdir (folder);
%!   for q = {small, big}
%!     cases = {
%!       @() write_bal('/dev/full', q{1}.calib, q{1}.cameras, q{1}.points, q{1}.obs, q{1}.cam, q{1}.pt), 'write_bal: could not write /dev/full'
%!       @() write_ply('/dev/full', q{1}.points, q{1}.cameras), 'write_ply: could not write /dev/full'
%!       @() write_bal(folder, q{1}.calib, q{1}.cameras, q{1}.points, q{1}.obs, q{1}.cam, q{1}.pt), ['write_bal: cannot open ' folder]
%!       @() write_ply(folder, q{1}.points), ['write_ply: cannot open ' folder]
%!     };
%!     for c = 1:rows (cases)
%!       who = strtok (cases{c, 2}, ':');
%!       assert_error (cases{c, 1}, [who ':cannotWrite'], cases{c, 2}, sprintf ('case %d', c));
%!     end
%!   end
%!   rmdir (folder);
%! end

%!test
%! % The writers take "~/" as the home folder, as the readers do, and a
%! % relative name from the current folder.
%! home = tempname ();
%! mkdir (home);
%! previous = getenv ('HOME');
%! here = pwd ();
%! p = list_problem (7);
%! unwind_protect
%!   setenv ('HOME', home);
%!   write_bal ('~/p.txt', p.calib, p.cameras, p.points, p.obs, p.cam, p.pt);
%!   write_ply ('~/p.ply', p.points, p.cameras, 'PointColor', uint8 ([1; 2; 3]));
%!   [~, ~, points] = read_bal (fullfile (home, 'p.txt'), 7, 'list');
%!   assert (isequal (points, p.points));
%!   text = read_text (fullfile (home, 'p.ply'));
%!   assert (~isempty (strfind (text, sprintf (' 1 2 3\n'))));
%!   cd (home);
%!   write_ply ('q.ply', p.points);
%!   assert (exist (fullfile (home, 'q.ply'), 'file') == 2);
%! unwind_protect_cleanup
%!   cd (here);
%!   setenv ('HOME', previous);
%!   confirm_recursive_rmdir (false, 'local');
%!   rmdir (home, 's');
%! end_unwind_protect
