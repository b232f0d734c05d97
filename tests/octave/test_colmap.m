% Tests of the COLMAP model files in and out: read_colmap.m and
% write_colmap.m; run by `test test_colmap`.

%!function R = quaternion_matrix (q)
%!  % The rotation of a unit quaternion (qw, qx, qy, qz), Hamilton, written
%!  % out, independent of the scripts' conversion.
%!  q = q / norm (q);
%!  w = q(1); x = q(2); y = q(3); z = q(4);
%!  R = [1 - 2*(y^2 + z^2), 2*(x*y - w*z), 2*(x*z + w*y)
%!       2*(x*y + w*z), 1 - 2*(x^2 + z^2), 2*(y*z - w*x)
%!       2*(x*z - w*y), 2*(y*z + w*x), 1 - 2*(x^2 + y^2)];
%!endfunction

%!function R = by_exponential (w)
%!  R = expm ([0 -w(3) w(2); w(3) 0 -w(1); -w(2) w(1) 0]);
%!endfunction

%!function L = lens_of (model, p)
%!  % fx fy cx cy k1 k2 p1 p2 k3 of a camera, from the model's parameter list.
%!  switch model
%!    case 'SIMPLE_PINHOLE', L = [p(1) p(1) p(2) p(3) 0 0 0 0 0];
%!    case 'PINHOLE',        L = [p(1:4) 0 0 0 0 0];
%!    case 'SIMPLE_RADIAL',  L = [p(1) p(1) p(2) p(3) p(4) 0 0 0 0];
%!    case 'RADIAL',         L = [p(1) p(1) p(2) p(3) p(4) p(5) 0 0 0];
%!    case 'OPENCV',         L = [p(1:8) 0];
%!  end
%!  L = L(:);
%!endfunction

%!function x = project (L, R, t, X)
%!  % The distorted pinhole: P = R*X + t, (u, v) = P(1:2)/P(3), then the
%!  % radial factor and the tangential terms, then the focal lengths and
%!  % the principal point.
%!  L(end + 1:9) = 0;
%!  P = R * X + t;
%!  u = P(1) / P(3); v = P(2) / P(3); r2 = u^2 + v^2;
%!  rho = 1 + L(5) * r2 + L(6) * r2^2 + L(9) * r2^3;
%!  ud = u * rho + 2 * L(7) * u * v + L(8) * (r2 + 2 * u^2);
%!  vd = v * rho + L(7) * (r2 + 2 * v^2) + 2 * L(8) * u * v;
%!  x = [L(1) * ud + L(3); L(2) * vd + L(4)];
%!endfunction

%!function q = axis_angle (axis, angle)
%!  q = [cos(angle / 2); sin(angle / 2) * axis(:) / norm(axis)];
%!endfunction

%!function s = scene ()
%!  % Six COLMAP cameras (ids out of order, all five models, one no image
%!  % uses), eight images (two pairs share a camera; the last has no 2-D
%!  % points; one has qw < 0, one is unrotated, one turned nearly and one
%!  % exactly half way, slightly longer than 1), five
%!  % points (one with an empty track), 2-D points with no 3-D point among
%!  % the others. Every tracked 2-D point is its point's projection.
%!  s.cams = struct ('id', {3, 1, 7, 12, 9, 20}, ...
%!                   'model', {'SIMPLE_PINHOLE', 'PINHOLE', 'SIMPLE_RADIAL', 'RADIAL', 'OPENCV', 'PINHOLE'}, ...
%!                   'size', {[640 480], [800 600], [640 480], [1024 768], [1280 720], [10 20]}, ...
%!                   'params', {[500.5 320 240], [610.5 620.25 400.125 300], [520 321 239 -0.05], ...
%!                              [700 512 384 -0.1 0.02], [900 905 640.5 360 -0.2 0.05 0.001 -0.002], ...
%!                              [1 2 3 4]});
%!  q = {axis_angle([1 2 3], 0.3), axis_angle([0 1 0], 0.2), -axis_angle([1 -1 0.5], 0.7), ...
%!       [1; 0; 0; 0], axis_angle([0.2 1 -0.3], pi - 1e-7), axis_angle([3 1 1], 1e-9), ...
%!       axis_angle([-1 0 2], 2), (1 + 1e-7) * [0; 1; 1; 1] / sqrt(3)};
%!  s.imgs = struct ('id', {5, 2, 9, 4, 8, 6, 1, 3}, 'camera', {3, 3, 1, 7, 12, 9, 9, 12}, ...
%!                   'q', q, 't', {[0.1; -0.2; 5], [0.3; 0.1; 6], [-0.2; 0; 5.5], [0; 0; 4.5], ...
%!                                 [0.05; 0.1; 6], [0.2; 0.2; 5], [-0.1; 0.3; 5.2], [0; 0; 5]}, ...
%!                   'name', {'a.jpg', 'b.jpg', 'frames/img 0003.jpg', 'd.png', 'e.png', 'f.jpg', 'g.jpg', 'h.jpg'}, ...
%!                   'kp', zeros (0, 3));
%!  rand ('state', 3);
%!  X = rand (3, 5) - 0.5;
%!  seen = {[1 3 6 4], [2 7], [], [5 1 2], [7 3 4 5 6]};
%!  ids = [101 7 55 3 9999];
%!  s.pts = struct ('id', num2cell (ids), 'X', num2cell (X, 1), 'rgb', {[255; 0; 10], [1; 2; 3], ...
%!                  [0; 0; 0], [128; 64; 32], [7; 77; 177]}, 'err', {0.25, 1.5, 0, 0.125, 2}, ...
%!                  'track', zeros (0, 2));
%!  % Untracked 2-D points first in some images, between others elsewhere.
%!  for i = [1 3 7]
%!    s.imgs(i).kp(end + 1, :) = [100 * i + 0.5, 17.25, -1];
%!  end
%!  for j = 1:5
%!    for i = seen{j}
%!      c = s.cams([s.cams.id] == s.imgs(i).camera);
%!      x = project (lens_of (c.model, c.params), quaternion_matrix (s.imgs(i).q), s.imgs(i).t, X(:, j));
%!      s.imgs(i).kp(end + 1, :) = [x', ids(j)];
%!      s.pts(j).track(end + 1, :) = [s.imgs(i).id, rows(s.imgs(i).kp) - 1];
%!      if (i == 6 && j == 1)
%!        s.imgs(i).kp(end + 1, :) = [3.5 4.5 -1];
%!      end
%!    end
%!  end
%!endfunction

%!function [cameras, images, points] = model_text (s)
%!  % The three text files of scene S, with comments (one between images).
%!  cameras = sprintf ('# cameras\n# CAMERA_ID MODEL WIDTH HEIGHT PARAMS[]\n');
%!  for c = s.cams
%!    cameras = [cameras, sprintf('%d %s %d %d', c.id, c.model, c.size), sprintf(' %.17g', c.params), "\n"];
%!  end
%!  images = sprintf ('# images\n');
%!  for k = 1:numel (s.imgs)
%!    m = s.imgs(k);
%!    images = [images, sprintf('%d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d %s\n', m.id, m.q, m.t, m.camera, m.name), ...
%!              strtrim(sprintf('%.17g %.17g %d ', m.kp')), "\n"];
%!    if (k == 3)
%!      images = [images, "# a comment between images\n"];
%!    end
%!  end
%!  points = sprintf ('# points\n');
%!  for p = s.pts
%!    points = [points, sprintf('%d %.17g %.17g %.17g %d %d %d %.17g', p.id, p.X, p.rgb, p.err), ...
%!              sprintf(' %d %d', p.track'), "\n"];
%!  end
%!endfunction

%!function folder = write_folder (files, names)
%!  % A new folder holding each text or byte array of FILES as NAMES.
%!  folder = tempname ();
%!  mkdir (folder);
%!  for k = 1:numel (files)
%!    fid = fopen (fullfile (folder, names{k}), 'w');
%!    fwrite (fid, files{k}, 'uint8');
%!    fclose (fid);
%!  end
%!endfunction

%!function folder = text_folder (s)
%!  [c, i, p] = model_text (s);
%!  folder = write_folder ({c, i, p}, {'cameras.txt', 'images.txt', 'points3D.txt'});
%!endfunction

%!function b = file_bytes (name)
%!  fid = fopen (name, 'r');
%!  b = fread (fid, Inf, '*uint8');
%!  fclose (fid);
%!endfunction

%!function remove (folder)
%!  confirm_recursive_rmdir (false, 'local');
%!  rmdir (folder, 's');
%!endfunction

%!function [out, info] = read_all (folder, varargin)
%!  % Every result of read_colmap, as one cell (info's format set aside).
%!  out = cell (1, 7);
%!  [out{:}] = read_colmap (folder, varargin{:});
%!  info = out{7};
%!  out{7} = rmfield (info, 'format');
%!endfunction

%% ---- reading a hand-made model

%!test
%! s = scene ();
%! folder = text_folder (s);
%! [calib, cameras, points, obs, cam, pt, info] = read_colmap (folder, 10);
%! remove (folder);
%! assert (info.format, 'text');
%! % One camera of the toolbox per image, in file order; groups in the
%! % order of the cameras file.
%! assert (info.image_ids, [s.imgs.id]);
%! assert (info.names, {s.imgs.name});
%! assert (info.camera_ids, [s.cams.id]);
%! assert (info.models, {s.cams.model});
%! assert (info.sizes, reshape ([s.cams.size], 2, []));
%! assert (info.groups, [1 1 2 3 4 5 5 4]);
%! assert (isequal (info.params, {s.cams.params}));
%! assert (info.point_ids, [s.pts.id]);
%! assert (isequal (points, [s.pts.X]));
%! assert (isa (info.colors, 'uint8') && isequal (info.colors, [s.pts.rgb]));
%! assert (isequal (info.errors, [s.pts.err]));
%! % Intrinsics and lens per image, OpenCV's order, as many rows as OPENCV needs.
%! assert (size (cameras), [10 8]);
%! assert (isequal (cameras(7:10, :), calib));
%! assert (size (info.distortion), [4 8]);
%! for i = 1:8
%!   c = s.cams([s.cams.id] == s.imgs(i).camera);
%!   L = lens_of (c.model, c.params);
%!   assert (isequal (calib(:, i), L(1:4)) && isequal (info.distortion(:, i), L(5:8)));
%!   assert (isequal (info.quaternions(:, i), s.imgs(i).q));
%!   assert (by_exponential (cameras(1:3, i)), quaternion_matrix (s.imgs(i).q), 4 * eps);
%!   assert (norm (cameras(1:3, i)) <= pi);
%!   assert (isequal (cameras(4:6, i), s.imgs(i).t));
%! end
%! % The list: point by point, each track in file order; every observation
%! % the file's 2-D point, which is where the model projects its point.
%! tracks = vertcat (s.pts.track);
%! want_cam = arrayfun (@(id) find ([s.imgs.id] == id), tracks(:, 1)');
%! assert (cam, want_cam);
%! assert (pt, repelem (1:5, arrayfun (@(p) rows (p.track), s.pts)));
%! assert (info.point2d, tracks(:, 2)');
%! for k = 1:numel (cam)
%!   kp = s.imgs(cam(k)).kp(info.point2d(k) + 1, :);
%!   assert (isequal (obs(:, k), kp(1:2)') && kp(3) == info.point_ids(pt(k)));
%!   x = project ([calib(:, cam(k)); info.distortion(:, cam(k))], by_exponential (cameras(1:3, cam(k))), ...
%!                cameras(4:6, cam(k)), points(:, pt(k)));
%!   assert (x, obs(:, k), 1e-9 * norm (x));
%! end
%! % The 2-D points without a 3-D point, in image order.
%! assert (info.untracked_cam, [1 3 6 7]);
%! assert (info.untracked_index, [0 0 1 0]);
%! assert (isequal (info.untracked, [100.5 300.5 3.5 700.5; 17.25 17.25 4.5 17.25]));

%!test
%! % D chooses where the intrinsics go; D = 7 needs one focal length.
%! s = scene ();
%! folder = text_folder (s);
%! [calib6, cameras6] = read_colmap (folder, 6);
%! [calib9, cameras9] = read_colmap (folder, 9);
%! assert (isequal (calib6, calib9));
%! assert (isequal (cameras6, cameras9(1:6, :)) && isequal (cameras9(7:9, :), calib9(1:3, :)));
%! assert_error (@() read_colmap (folder), 'read_colmap:cannotHold', ...
%!               [folder '/cameras.txt, line 4: camera 1 (PINHOLE)'], 'D = 7');
%! remove (folder);
%! s.cams(2).params(2) = s.cams(2).params(1);
%! s.cams(5).params(2) = s.cams(5).params(1);
%! % Camera 20, which no image uses, may keep two.
%! folder = text_folder (s);
%! [calib7, cameras7] = read_colmap (folder, 7);
%! remove (folder);
%! assert (size (cameras7), [7 8]);
%! assert (isequal (cameras7(7, :), calib7(1, :)) && isequal (calib7(1, :), calib7(2, :)));
%! assert (isequal (calib7(:, 3), [610.5; 610.5; 400.125; 300]));

%% ---- round trips

%!test
%! % Text -> binary -> text: the same results from every read, the same
%! % bytes from every write of one format; at D = 6 and 10, and from a
%! % file with CRLF line ends.
%! s = scene ();
%! [c, i, p] = model_text (s);
%! crlf = @(t) strrep (t, "\n", "\r\n");
%! sources = {text_folder(s), write_folder({crlf(c), crlf(i), crlf(p)}, {'cameras.txt', 'images.txt', 'points3D.txt'})};
%! for d = [6 10]
%!   first = read_all (sources{1}, d);
%!   for k = 1:numel (sources)
%!     out = read_all (sources{k}, d);
%!     assert (isequal (out, first));
%!     a = tempname (); b = tempname (); c2 = tempname (); b2 = tempname ();
%!     write_colmap (a, out{:});
%!     [back, info] = read_all (a, d);
%!     assert (isequal (back, first) && strcmp (info.format, 'text'));
%!     write_colmap (b, back{:}, 'Format', 'binary');
%!     [back, info] = read_all (b, d);
%!     assert (isequal (back, first) && strcmp (info.format, 'binary'));
%!     write_colmap (c2, back{:}, 'Format', 'text');
%!     write_colmap (b2, read_all (c2, d){:}, 'Format', 'binary');
%!     for name = {'cameras', 'images', 'points3D'}
%!       assert (isequal (file_bytes (fullfile (a, [name{1} '.txt'])), file_bytes (fullfile (c2, [name{1} '.txt']))));
%!       assert (isequal (file_bytes (fullfile (b, [name{1} '.bin'])), file_bytes (fullfile (b2, [name{1} '.bin']))));
%!     end
%!     cellfun (@remove, {a, b, c2, b2});
%!   end
%! end
%! cellfun (@remove, sources);

%!test
%! % The text written, read line by line without read_colmap: parameters in
%! % each model's order, names, quaternions as read, -1 for a 2-D point
%! % without a 3-D point, the tracks with 2-D point indices from 0.
%! s = scene ();
%! folder = text_folder (s);
%! out = read_all (folder, 10);
%! remove (folder);
%! folder = tempname ();
%! write_colmap (folder, out{:});
%! data = @(name) regexp (fileread (fullfile (folder, name)), '(?m)^[^#\n][^\n]*|^$', 'match');
%! lines = data ('cameras.txt');
%! for g = 1:numel (s.cams)
%!   c = s.cams(g);
%!   assert (lines{g}, [sprintf('%d %s %d %d', c.id, c.model, c.size), sprintf(' %.17g', c.params)]);
%! end
%! lines = strsplit (fileread (fullfile (folder, "images.txt")), "\n", "CollapseDelimiters", false);
%! lines = lines(~strncmp (lines, '#', 1));
%! for k = 1:numel (s.imgs)
%!   m = s.imgs(k);
%!   assert (lines{2 * k - 1}, sprintf ('%d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d %s', m.id, m.q, m.t, m.camera, m.name));
%!   assert (sscanf (lines{2 * k}, '%f'), reshape (m.kp', [], 1));
%! end
%! lines = strsplit (strtrim (fileread (fullfile (folder, 'points3D.txt'))), "\n");
%! lines = lines(~strncmp (lines, '#', 1));
%! for j = 1:numel (s.pts)
%!   p = s.pts(j);
%!   assert (sscanf (lines{j}, '%f'), [p.id; p.X; p.rgb; p.err; reshape(p.track', [], 1)]);
%! end
%! remove (folder);

%!function next_is (fid, varargin)
%!  % The next values of the file are VALUE as TYPE, for each VALUE, TYPE
%!  % pair in turn; with no pairs: the file ends here (and is closed).
%!  if (isempty (varargin))
%!    assert (isempty (fread (fid, 1, 'uint8')));
%!    fclose (fid);
%!  end
%!  for k = 1:2:numel (varargin)
%!    want = double (varargin{k}(:));
%!    have = reshape (fread (fid, numel (want), ['*' varargin{k + 1}]), [], 1);
%!    assert (isequal (double (have), want) || (strcmp (varargin{k + 1}, 'uint64') ...
%!            && isequal (have, uint64 (want))), 'expected %s', mat2str (want'));
%!  end
%!endfunction

%!test
%! % The binary written, read field by field with fread: counts, ids, model
%! % numbers, sizes, parameters, names ending in a zero byte, 2^64 - 1 for
%! % no 3-D point, colours as bytes, tracks as uint32 pairs; nothing after.
%! s = scene ();
%! folder = text_folder (s);
%! out = read_all (folder, 6);
%! remove (folder);
%! folder = tempname ();
%! write_colmap (folder, out{:}, 'Format', 'binary');
%! ids = struct ('SIMPLE_PINHOLE', 0, 'PINHOLE', 1, 'SIMPLE_RADIAL', 2, 'RADIAL', 3, 'OPENCV', 4);
%! fid = fopen (fullfile (folder, 'cameras.bin'), 'r', 'ieee-le');
%! next_is (fid, numel (s.cams), 'uint64');
%! for c = s.cams
%!   next_is (fid, c.id, 'uint32', ids.(c.model), 'int32', c.size, 'uint64', c.params, 'double');
%! end
%! next_is (fid);
%! fid = fopen (fullfile (folder, 'images.bin'), 'r', 'ieee-le');
%! next_is (fid, numel (s.imgs), 'uint64');
%! for m = s.imgs
%!   next_is (fid, m.id, 'uint32', [m.q; m.t], 'double', m.camera, 'uint32', [m.name 0], 'uint8', ...
%!            rows (m.kp), 'uint64');
%!   for r = 1:rows (m.kp)
%!     next_is (fid, m.kp(r, 1:2), 'double', mod (m.kp(r, 3), 2^64), 'uint64');
%!   end
%! end
%! next_is (fid);
%! fid = fopen (fullfile (folder, 'points3D.bin'), 'r', 'ieee-le');
%! next_is (fid, numel (s.pts), 'uint64');
%! for p = s.pts
%!   next_is (fid, p.id, 'uint64', p.X, 'double', p.rgb, 'uint8', p.err, 'double', rows (p.track), 'uint64', ...
%!            p.track', 'uint32');
%! end
%! next_is (fid);
%! remove (folder);

%% ---- malformed files

%!function line = token (line, k, value)
%!  % LINE with its K-th space-separated field (K < 0: from the end) set to
%!  % VALUE, or removed where VALUE is empty.
%!  f = strsplit (line, ' ');
%!  if (k < 0)
%!    k = numel (f) + 1 + k;
%!  end
%!  if (isempty (value))
%!    f(k) = [];
%!  else
%!    f{k} = value;
%!  end
%!  line = strjoin (f, ' ');
%!endfunction

%!test
%! % Each fault names its file and line. Lines of the scene's files:
%! % cameras.txt 3..8 the cameras (ids 3 1 7 12 9 20); images.txt 2..7 the
%! % first three images, 9..18 the other five (header, 2-D points);
%! % points3D.txt 2..6 the points (ids 101 7 55 3 9999).
%! s = scene ();
%! [c, i, p] = model_text (s);
%! split = @(t) strsplit (t, "\n", "CollapseDelimiters", false);
%! files = {split(c), split(i), split(p)};
%! names = {'cameras.txt', 'images.txt', 'points3D.txt'};
%! cases = {
%!   % file, line, edit, reason, line reported (file, line), words
%!   1, 5, @(l) strrep (l, 'SIMPLE_RADIAL', 'FISHEYE'), 'unknownModel', 1, 5, 'model FISHEYE'
%!   1, 6, @(l) token (l, -1, ''), 'badParameters', 1, 6, 'RADIAL camera has 5 parameters, found 4'
%!   1, 3, @(l) token (l, 5, '5OO.5'), 'badNumber', 1, 3, '"5OO.5" is not a number'
%!   1, 3, @(l) token (l, 5, '1e999'), 'badNumber', 1, 3, 'range of doubles'
%!   1, 3, @(l) token (l, 5, ['500' char(200)]), 'badNumber', 1, 3, 'a byte 200'
%!   1, 7, @(l) '9 OPENCV', 'badLine', 1, 7, 'found 2 fields'
%!   1, 8, @(l) token (l, 1, '7'), 'duplicateId', 1, 8, 'CAMERA_ID 7 is there twice'
%!   1, 3, @(l) token (l, 1, '3.5'), 'badValue', 1, 3, 'CAMERA_ID must be a whole number'
%!   1, 4, @(l) token (l, 3, '-800'), 'badValue', 1, 4, 'width or height'
%!   2, 4, @(l) token (l, 9, '4'), 'missingCamera', 2, 4, 'image 2 has camera 4'
%!   2, 9, @(l) token (l, 1, '5'), 'duplicateId', 2, 9, 'IMAGE_ID 5 is there twice'
%!   2, 3, @(l) token (l, -1, ''), 'badLine', 2, 3, 'triples'
%!   2, 4, @(l) token (l, 10, ''), 'badLine', 2, 4, 'found 9 fields'
%!   2, 8, @(l) '', 'badLine', 2, 8, 'found 0 fields'
%!   2, 2, @(l) token (l, 3, '0.1'), 'badQuaternion', 2, 2, 'image 5: the quaternion'
%!   2, 5, @(l) token (l, 2, 'x'), 'badNumber', 2, 5, '"x" is not a number'
%!   2, 3, @(l) token (l, 6, '4242'), 'missingPoint', 2, 3, 'point 4242, which the points file lacks'
%!   2, 3, @(l) token (l, 6, '-2'), 'badValue', 2, 3, 'POINT3D_ID (or -1)'
%!   3, 2, @(l) token (l, 9, '77'), 'missingImage', 3, 2, 'image 77'
%!   3, 3, @(l) token (l, 10, '50'), 'missing2DPoint', 3, 3, '2-D point 50 of image 2'
%!   3, 2, @(l) token (l, 10, '2'), 'inconsistentTrack', 3, 2, 'belongs to point 3'
%!   3, 2, @(l) token (l, 10, '0'), 'inconsistentTrack', 3, 2, 'belongs to no 3-D point'
%!   3, 3, @(l) [l, ' ', strjoin(strsplit(l, ' ')(9:10), ' ')], 'inconsistentTrack', 3, 3, 'twice'
%!   3, 6, @(l) token (token (l, -1, ''), -1, ''), 'inconsistentTrack', 2, 14, 'whose track does not list it'
%!   3, 3, @(l) token (l, 1, '101'), 'duplicateId', 3, 3, 'POINT3D_ID 101 is there twice'
%!   3, 4, @(l) token (l, 5, '256'), 'badValue', 3, 4, 'a colour must be a whole number from 0 to 255'
%!   3, 5, @(l) [l ' 1'], 'badLine', 3, 5, 'found 15 numbers'
%!   3, 2, @(l) '101 1 2', 'badLine', 3, 2, 'POINT3D_ID X Y Z'
%! };
%! for k = 1:rows (cases)
%!   [f, line, edit, reason, at_file, at_line, words] = cases{k, :};
%!   edited = files;
%!   edited{f}{line} = edit (edited{f}{line});
%!   folder = write_folder (cellfun (@(l) strjoin (l, "\n"), edited, 'UniformOutput', false), names);
%!   where = sprintf ('%s, line %d: ', fullfile (folder, names{at_file}), at_line);
%!   for part = {where, words}
%!     assert_error (@() read_colmap (folder, 10), ['read_colmap:' reason], part{1}, sprintf ('case %d', k));
%!   end
%!   remove (folder);
%! end

%!test
%! % A cut images file: the last image without its 2-D point line, or
%! % without any. Blank lines after the last image are no image.
%! s = scene ();
%! [c, i, p] = model_text (s);
%! cut = i(1:end - 1);
%! for text = {cut, [cut sprintf('\n\n\n')], i(1:end - 2)}
%!   folder = write_folder ({c, text{1}, p}, {'cameras.txt', 'images.txt', 'points3D.txt'});
%!   try
%!     [~, cameras] = read_colmap (folder, 6);
%!     assert (numel (text{1}) > numel (cut) && columns (cameras) == 8);
%!   catch err
%!     assert (numel (text{1}) <= numel (cut), err.message);
%!     assert (err.identifier, 'read_colmap:truncated');
%!     assert (~isempty (strfind (err.message, 'images.txt, line 17: the file ends here')), err.message);
%!   end
%!   remove (folder);
%! end

%!function b = put (b, at, value, type)
%!  % B with VALUE written as TYPE at byte offset AT (from 0), little-endian.
%!  bytes = typecast (cast (value, type), 'uint8');
%!  b(at + (1:numel (bytes))) = bytes;
%!endfunction

%!test
%! % Each fault of a binary model names its file and byte offset (from 0),
%! % and no count is believed beyond what the file can hold.
%! s = scene ();
%! folder = text_folder (s);
%! out = read_all (folder, 6);
%! remove (folder);
%! folder = tempname ();
%! write_colmap (folder, out{:}, 'Format', 'binary');
%! names = {'cameras.bin', 'images.bin', 'points3D.bin'};
%! files = cellfun (@(n) file_bytes (fullfile (folder, n)), names, 'UniformOutput', false);
%! remove (folder);
%! % Where each record starts, from the layout.
%! cam_at = 8 + cumsum ([0, arrayfun(@(c) 24 + 8 * numel (c.params), s.cams)]);
%! img_at = 8 + cumsum ([0, arrayfun(@(m) 64 + numel (m.name) + 1 + 8 + 24 * rows (m.kp), s.imgs)]);
%! kp_at = @(k, r) img_at(k) + 64 + numel (s.imgs(k).name) + 1 + 8 + 24 * (r - 1);
%! pt_at = 8 + cumsum ([0, arrayfun(@(p) 51 + 8 * rows (p.track), s.pts)]);
%! cases = {
%!   % file, edit, reason, offset reported, words
%!   1, @(b) put (b, 0, 2^40, 'uint64'), 'truncated', 0, 'counts 1099511627776 cameras'
%!   1, @(b) put (b, cam_at(2) + 4, 11, 'int32'), 'unknownModel', cam_at(2) + 4, 'model id 11'
%!   1, @(b) put (b, cam_at(2) + 4, -1, 'int32'), 'unknownModel', cam_at(2) + 4, 'model id -1'
%!   1, @(b) b(1:cam_at(6) + 10), 'truncated', cam_at(6), 'within camera 6 of 6'
%!   1, @(b) b(1:cam_at(6) + 30), 'truncated', cam_at(6), 'camera 6 of 6 (PINHOLE)'
%!   1, @(b) [b; 0; 0; 0], 'badFile', cam_at(end), '3 bytes follow'
%!   1, @(b) put (b, cam_at(2), 3, 'uint32'), 'duplicateId', cam_at(2), 'CAMERA_ID 3'
%!   1, @(b) put (b, cam_at(3) + 24, NaN, 'double'), 'badValue', cam_at(3), 'camera parameter is not finite'
%!   2, @(b) put (b, 0, 2^40, 'uint64'), 'truncated', 0, 'images'
%!   2, @(b) b(1:img_at(8) + 66), 'truncated', img_at(8) + 64, 'name of image 8'
%!   2, @(b) put (b, img_at(1) + 70, 2^40, 'uint64'), 'truncated', img_at(1) + 70, 'has 1099511627776 2-D points'
%!   2, @(b) b(1:kp_at(7, 1) + 10), 'truncated', kp_at(7, 1) - 8, 'image 7 of 8 has 3 2-D points'
%!   2, @(b) put (b, kp_at(1, 2), NaN, 'double'), 'badValue', kp_at(1, 2), '2-D point is not finite'
%!   2, @(b) put (b, kp_at(1, 2) + 16, 4242, 'uint64'), 'missingPoint', kp_at(1, 2), '3-D point 4242'
%!   2, @(b) put (b, img_at(2) + 4, 2, 'double'), 'badQuaternion', img_at(2), 'image 2'
%!   2, @(b) put (b, img_at(2) + 60, 4, 'uint32'), 'missingCamera', img_at(2), 'camera 4'
%!   3, @(b) put (b, pt_at(1) + 43, 2^40, 'uint64'), 'truncated', pt_at(1) + 43, 'track of 1099511627776'
%!   3, @(b) b(1:pt_at(5) + 20), 'truncated', pt_at(5), 'within point 5 of 5'
%!   3, @(b) put (b, pt_at(1) + 51, 77, 'uint32'), 'missingImage', pt_at(1) + 51, 'image 77'
%!   3, @(b) put (b, pt_at(1) + 55, 50, 'uint32'), 'missing2DPoint', pt_at(1) + 51, '2-D point 50'
%!   3, @(b) put (b, pt_at(2), 101, 'uint64'), 'duplicateId', pt_at(2), 'POINT3D_ID 101'
%!   3, @(b) put (b, pt_at(2), 2^60, 'uint64'), 'badValue', pt_at(2), 'POINT3D_ID must be a whole number'
%! };
%! for k = 1:rows (cases)
%!   [f, edit, reason, at, words] = cases{k, :};
%!   edited = files;
%!   edited{f} = edit (edited{f});
%!   folder = write_folder (edited, names);
%!   where = sprintf ('%s, byte %d: ', fullfile (folder, names{f}), at);
%!   for part = {where, words}
%!     assert_error (@() read_colmap (folder, 6), ['read_colmap:' reason], part{1}, sprintf ('case %d', k));
%!   end
%!   remove (folder);
%! end

%% ---- writing

%!function p = list_problem ()
%!  % A problem with no COLMAP history, as read_bal gives one: three
%!  % cameras at D = 7 (one focal length, principal point in CALIB), five
%!  % points, eight observations, one point seen twice by one camera.
%!  rand ('state', 5);
%!  p.cameras = [0.1 -0.2 2.5; 0.3 0.1 -0.4; -0.2 0.05 0.3; rand(2, 3) - 0.5; 5 6 5.5; 800 810.5 790.25];
%!  p.calib = [p.cameras(7, :); p.cameras(7, :); 320 330.5 300; 240 250 260];
%!  p.points = rand (3, 5) - 0.5;
%!  p.cam = [1 2 3 1 2 2 3 1];
%!  p.pt = [1 1 2 3 4 5 5 5];
%!  p.obs = 600 * rand (2, 8);
%!endfunction

%!test
%! % Without INFO: each camera a COLMAP camera of its own, of the smallest
%! % model that holds it, ids from 1, the principal point at the image's
%! % centre, names from the ids, colours 0, errors -1 (unknown); the
%! % list's order numbers the 2-D points. Rotations come back to rounding.
%! p = list_problem ();
%! for format = {'text', 'binary'}
%!   folder = tempname ();
%!   write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct (), 'Format', format{1});
%!   [calib, cameras, points, obs, cam, pt, info] = read_colmap (folder, 7);
%!   remove (folder);
%!   assert (info.models, repmat ({'SIMPLE_PINHOLE'}, 1, 3));
%!   assert ([info.camera_ids; info.image_ids; info.groups], repmat (1:3, 3, 1));
%!   assert (info.point_ids, 1:5);
%!   assert (info.sizes, [640 661 600; 480 500 520]);
%!   assert (info.names, {'image1', 'image2', 'image3'});
%!   assert (isequal (info.colors, zeros (3, 5, 'uint8')) && isequal (info.errors, -ones (1, 5)));
%!   assert (size (info.distortion), [0 3]);
%!   assert (isempty (info.untracked));
%!   assert (isequal (calib, p.calib) && isequal (cameras(4:7, :), p.cameras(4:7, :)));
%!   for i = 1:3
%!     assert (by_exponential (cameras(1:3, i)), by_exponential (p.cameras(1:3, i)), 8 * eps);
%!   end
%!   assert (isequal (points, p.points));
%!   % Point by point, each in list order, each image's 2-D points in list order.
%!   [~, order] = sort (p.pt);
%!   assert (isequal (obs, p.obs(:, order)) && isequal (cam, p.cam(order)) && isequal (pt, p.pt(order)));
%!   for i = 1:3
%!     mine = find (cam == i);
%!     [~, rank] = sort (order(mine));
%!     assert (info.point2d(mine(rank)), 0:numel (mine) - 1);
%!   end
%! end

%!test
%! % Ids at the ends of their ranges (0, 2^32 - 1 for cameras and images,
%! % 2^53 for points), names with blanks and bytes above 127, colours and
%! % errors: all come back exactly from both formats.
%! p = list_problem ();
%! info = struct ('camera_ids', [0 2^32 - 1 7], 'image_ids', [2^32 - 1 0 12], ...
%!                'point_ids', [2^53 0 1 2^32 2^40 + 1], 'names', {{'a b  c.jpg', char([200 201 66]), 'x/y.png'}}, ...
%!                'colors', uint8 ([0 255 1 2 3; 4 5 6 7 8; 9 10 11 12 255]), 'errors', [0 1e-300 -1 2.5 1e10]);
%! for format = {'text', 'binary'}
%!   folder = tempname ();
%!   write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, info, 'Format', format{1});
%!   [~, ~, ~, ~, ~, ~, back] = read_colmap (folder, 7);
%!   remove (folder);
%!   for name = fieldnames (info)'
%!     assert (isequal (back.(name{1}), info.(name{1})), '%s %s', format{1}, name{1});
%!   end
%! end

%!test
%! % Groups and a lens: the model each group's values need, or the one
%! % named; shared values written once; a rotation that changed is written
%! % as its own quaternion.
%! p = list_problem ();
%! p.cameras = [p.cameras(1:6, :); p.calib];
%! p.cameras(8, 2) = 811;
%! cases = {
%!   % distortion, groups, models given, models written
%!   [], [1 2 1], {}, {'SIMPLE_PINHOLE', 'PINHOLE'}
%!   [-0.1; 0.01], [1 2 1], {}, {'RADIAL', 'OPENCV'}
%!   [-0.1 0.2 -0.1], [1 2 1], {}, {'SIMPLE_RADIAL', 'OPENCV'}
%!   [-0.1; 0.01; 0; 0.002], [1 2 1], {}, {'OPENCV', 'OPENCV'}
%!   [], [1 2 1], {'OPENCV', 'PINHOLE'}, {'OPENCV', 'PINHOLE'}
%!   [0.1; 0.2], [1 2 3], {}, {'RADIAL', 'OPENCV', 'RADIAL'}
%! };
%! for k = 1:rows (cases)
%!   [distortion, groups, given, written] = cases{k, :};
%!   cameras = p.cameras;
%!   calib = p.calib;
%!   if (isequal (groups, [1 2 1]))
%!     cameras(7:10, 3) = cameras(7:10, 1);
%!     calib(:, 3) = calib(:, 1);
%!   end
%!   info = struct ('groups', groups, 'distortion', distortion, 'models', {given});
%!   folder = tempname ();
%!   write_colmap (folder, calib, cameras, p.points, p.obs, p.cam, p.pt, info);
%!   [calib2, cameras2, ~, ~, ~, ~, back] = read_colmap (folder, 10);
%!   remove (folder);
%!   assert (isequal (back.models, written), 'case %d', k);
%!   assert (back.groups, groups);
%!   assert (isequal (cameras2(4:10, :), cameras(4:10, :)) && isequal (calib2, cameras(7:10, :)));
%!   want = zeros (size (back.distortion, 1), 3);
%!   if (~isempty (distortion))
%!     want(1:rows (distortion), :) = repmat (distortion, 1, 3 / columns (distortion));
%!   end
%!   assert (isequal (back.distortion, want), 'case %d', k);
%! end

%!test
%! % A rotation changed after reading is written from its vector: the
%! % quaternion of that rotation, qw >= 0, also past a half turn.
%! s = scene ();
%! folder = text_folder (s);
%! out = read_all (folder, 10);
%! remove (folder);
%! turns = [[0.3; -0.2; 0.1], 4 * [1; 0; 0] / 1, [1e-12; 0; 0], [0; 0; 0]];
%! out{2}(1:3, 1:4) = turns;
%! folder = tempname ();
%! write_colmap (folder, out{:}, 'Format', 'binary');
%! [~, cameras, ~, ~, ~, ~, info] = read_colmap (folder, 10);
%! remove (folder);
%! for i = 1:4
%!   q = info.quaternions(:, i);
%!   assert (q(1) >= 0 && abs (norm (q) - 1) < 4 * eps);
%!   assert (quaternion_matrix (q), by_exponential (turns(:, i)), 4 * eps);
%!   assert (by_exponential (cameras(1:3, i)), by_exponential (turns(:, i)), 8 * eps);
%! end
%! assert (isequal (info.quaternions(:, 5:8), [s.imgs(5:8).q]));

%!test
%! % Observations taken out of the list: their 2-D points go, the others
%! % close up, and the model read back is the list given.
%! s = scene ();
%! folder = text_folder (s);
%! out = read_all (folder, 6);
%! remove (folder);
%! drop = [2 5];
%! keep = setdiff (1:numel (out{5}), drop);
%! out([4 5 6]) = {out{4}(:, keep), out{5}(keep), out{6}(keep)};
%! out{7}.point2d = out{7}.point2d(keep);
%! folder = tempname ();
%! write_colmap (folder, out{:});
%! back = read_all (folder, 6);
%! remove (folder);
%! assert (isequal (back(1:6), out(1:6)));
%! counts = accumarray ([back{5}, back{7}.untracked_cam]', 1, [8 1])';
%! for i = 1:8
%!   assert (sort ([back{7}.point2d(back{5} == i), back{7}.untracked_index(back{7}.untracked_cam == i)]), 0:counts(i) - 1);
%! end

%!test
%! % No images, no points: still a model; and one without observations.
%! for format = {'text', 'binary'}
%!   folder = tempname ();
%!   write_colmap (folder, zeros (4, 0), zeros (7, 0), zeros (3, 0), zeros (2, 0), [], [], struct (), 'Format', format{1});
%!   [calib, cameras, points, obs, cam, pt, info] = read_colmap (folder);
%!   assert (size (calib), [4 0]);
%!   assert (size (cameras), [7 0]);
%!   assert (size (points), [3 0]);
%!   assert (size (obs), [2 0]);
%!   assert (isempty (cam) && isempty (pt) && isempty (info.camera_ids));
%!   remove (folder);
%!   p = list_problem ();
%!   folder = tempname ();
%!   write_colmap (folder, p.calib, p.cameras, p.points, zeros (2, 0), [], [], [], 'Format', format{1});
%!   [~, cameras, points, obs] = read_colmap (folder, 7);
%!   assert (size (cameras), [7 3]);
%!   assert (isequal (points, p.points) && isempty (obs));
%!   remove (folder);
%! end

%!test
%! % A write that does not reach the disk, into each of the six files in
%! % turn, is a cannotWrite error naming that file, and leaves no model.
%! p = list_problem ();
%! names = {'cameras', 'images', 'points3D'};
%! for format = {'text', 'binary'}
%!   ext = struct ('text', '.txt', 'binary', '.bin').(format{1});
%!   for k = 1:3
%!     folder = tempname ();
%!     mkdir (folder);
%!     target = fullfile (folder, [names{k} ext]);
%!     [status, msg] = symlink ('/dev/full', target);
%!     assert (status == 0, msg);
%!     assert_error (@() write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, ...
%!                                     struct (), 'Format', format{1}), ...
%!                   'write_colmap:cannotWrite', target, target);
%!     % What this call wrote before is gone; the symbolic link stays.
%!     assert (cellfun (@(n) exist (fullfile (folder, [n ext]), 'file'), names), ...
%!             [0 0 0] + 2 * ((1:3) == k));
%!     remove (folder);
%!   end
%! end
%! % A folder that is a file, or cannot be made.
%! file = [tempname() '.txt'];
%! fclose (fopen (file, 'w'));
%! for folder = {file, fullfile(file, 'model'), '/proc/no/such/model'}
%!   assert_error (@() write_colmap (folder{1}, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ()), ...
%!                 'write_colmap:cannotWrite', folder{1}, folder{1});
%! end
%! delete (file);

%!test
%! % Which files are read: binary where both sets are complete, unless
%! % 'Format' says otherwise; neither complete is an error naming what is
%! % there; writing one format beside the other warns.
%! p = list_problem ();
%! folder = tempname ();
%! write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ('errors', 1:5));
%! state = warning ('error', 'write_colmap:otherFormat');
%! assert_error (@() write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, ...
%!                                 struct ('errors', 5:-1:1), 'Format', 'binary'), ...
%!               'write_colmap:otherFormat', 'read_colmap reads the binary ones', 'binary beside text');
%! warning ('off', 'write_colmap:otherFormat');
%! write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ('errors', 5:-1:1), 'Format', 'binary');
%! warning (state);
%! [~, ~, ~, ~, ~, ~, info] = read_colmap (folder);
%! assert (info.format, 'binary');
%! assert (info.errors, 5:-1:1);
%! [~, ~, ~, ~, ~, ~, info] = read_colmap (folder, 7, 'format', 'TEXT');
%! assert (info.format, 'text');
%! assert (info.errors, 1:5);
%! delete (fullfile (folder, 'images.bin'));
%! delete (fullfile (folder, 'points3D.txt'));
%! cases = {
%!   {}, 'cameras.txt, images.txt, cameras.bin, points3D.bin'
%!   {'Format', 'binary'}, 'no /'
%!   {'Format', 'text'}, 'points3D.txt'
%! };
%! for k = 1:rows (cases)
%!   assert_error (@() read_colmap (folder, 7, cases{k, 1}{:}), 'read_colmap:noModel', cases{k, 2}, ...
%!                 sprintf ('case %d', k));
%! end
%! remove (folder);
%! % Three empty text files are a model with nothing in it.
%! folder = write_folder ({'', '', ''}, {'cameras.txt', 'images.txt', 'points3D.txt'});
%! [calib, cameras, points, obs] = read_colmap (folder, 10);
%! assert (size (cameras), [10 0]);
%! assert (isempty (points) && isempty (obs));
%! remove (folder);

%!test
%! % What COLMAP cannot hold, and intrinsics a group does not share.
%! p = list_problem ();
%! p.cameras = [p.cameras(1:6, :); p.calib];
%! p.cameras(8, 2) = 811;
%! p.cameras(7:10, 3) = p.cameras(7:10, 1);
%! cases = {
%!   % INFO, reason, words
%!   struct('models', {{'SIMPLE_PINHOLE', 'SIMPLE_PINHOLE', 'PINHOLE'}}), 'cannotHold', 'camera 2 is a SIMPLE_PINHOLE camera, which cannot hold its fy = 811'
%!   struct('models', {{'RADIAL', 'OPENCV', 'OPENCV'}}, 'distortion', [0.1; 0; 0.01]), 'cannotHold', 'RADIAL camera, which cannot hold its p1 = 0.01'
%!   struct('distortion', [0; 0; 0; 0; 1e-3]), 'cannotHold', 'camera 1 has k3 = 0.001'
%!   struct('groups', [1 1 2]), 'notShared', 'cameras 1 and 2 share COLMAP camera 1 (INFO.groups), but their fx differ'
%!   struct('groups', [1 2 1], 'distortion', [0.1 0.1 0.2]), 'notShared', 'their k1 differ'
%! };
%! for k = 1:rows (cases)
%!   assert_error (@() write_colmap (tempname (), p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, cases{k, 1}), ...
%!                 ['write_colmap:' cases{k, 2}], cases{k, 3}, sprintf ('case %d', k));
%! end

%!shared p, folder
%! p = list_problem ();
%! folder = tempname ();
%!error id=read_colmap:badFolder read_colmap (17)
%!error id=read_colmap:noFolder read_colmap ('/nonexistent/model')
%!error <no folder .*relative-colmap-model> read_colmap ('relative-colmap-model')
%!error id=read_colmap:badParameterCount read_colmap (tempdir (), 11)
%!error id=read_colmap:badParameterCount read_colmap (tempdir (), '7')
%!error id=read_colmap:unknownOption read_colmap (tempdir (), 7, 'Model', 'text')
%!error id=read_colmap:badOption read_colmap (tempdir (), 7, 'Format', 'json')
%!error id=read_colmap:badOptions read_colmap (tempdir (), 7, 'Format')
%!error id=write_colmap:badArgument write_colmap (folder, p.calib, p.cameras)
%!error id=write_colmap:badSize write_colmap (folder, p.calib(:, 1:2), p.cameras, p.points, p.obs, p.cam, p.pt, [])
%!error id=write_colmap:badSize write_colmap (folder, p.calib, p.cameras(1:5, :), p.points, p.obs, p.cam, p.pt, [])
%!error <PT\(4\) is 6> write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, [1 1 2 6 4 5 5 5], [])
%!error id=write_colmap:notFinite write_colmap (folder, p.calib, p.cameras, [p.points(:, 1:4), [0; Inf; 0]], p.obs, p.cam, p.pt, [])
%!error id=write_colmap:badArgument write_colmap (folder, p.calib, p.cameras, p.points, complex (p.obs), p.cam, p.pt, [])
%!error id=write_colmap:badInfo write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, 7)
%!error <INFO.groups must be 1 x 3> write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ('groups', [1 2]))
%!error <INFO.image_ids must be unique, but 4 is there twice> write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ('image_ids', [4 5 4]))
%!error <INFO.camera_ids must be 1 x 3 whole numbers from 0 to 4294967295> write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ('camera_ids', [1 2 2^32]))
%!error <INFO.models\{2\} must be one of> write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ('models', {{'PINHOLE', 'FISHEYE', 'PINHOLE'}}))
%!error <INFO.names\{2\} must be a non-empty name> write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ('names', {{'a', "b\nc", 'd'}}))
%!error <INFO.distortion must be m x 3> write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ('distortion', zeros (6, 3)))
%!error <INFO.colors must be 3 x 5 whole numbers from 0 to 255> write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ('colors', 256 * ones (3, 5)))
%!error <untracked_cam must be given> write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ('untracked', [1; 2]))
%!error <camera 1 two 2-D points at index 0> write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ('point2d', [0 0 0 0 1 2 1 3]))
%!error <no image has that camera> write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ('camera_ids', 1:4))
%!error id=write_colmap:badOption write_colmap (folder, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, [], 'Format', 'ply')
%!error id=write_colmap:badFolder write_colmap ({folder}, p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, [])
%!test
%! % No folder is made by a refused call.
%! assert (~exist (folder, 'file'));

%!test
%! % "~" is the home folder, a relative name the current folder, never the
%! % load path; a trailing separator makes no difference.
%! p = list_problem ();
%! home = getenv ('HOME');
%! here = pwd ();
%! base = tempname ();
%! mkdir (base);
%! unwind_protect
%!   setenv ('HOME', base);
%!   write_colmap ('~/model/', p.calib, p.cameras, p.points, p.obs, p.cam, p.pt, struct ());
%!   assert (exist (fullfile (base, 'model', 'points3D.txt'), 'file') == 2);
%!   cd (base);
%!   [~, cameras] = read_colmap ('model', 7);
%!   assert (isequal (cameras(4:7, :), p.cameras(4:7, :)));
%!   cd (here);
%!   addpath (base);
%!   assert_error (@() read_colmap ('model'), 'read_colmap:noFolder', fullfile (here, 'model'), 'load path');
%! unwind_protect_cleanup
%!   rmpath (base);
%!   setenv ('HOME', home);
%!   cd (here);
%!   remove (base);
%! end_unwind_protect

%!test
%! % Help: the H1 line, the calling form, an example, the other scripts.
%! for name = {'read_colmap', 'write_colmap'}
%!   text = help (name{1});
%!   assert (strncmp (strtrim (text), [upper(name{1}) '  '], numel (name{1}) + 2));
%!   assert (~isempty (strfind (text, [upper(name{1}) '(FOLDER'])));
%!   assert (~isempty (strfind (text, 'Example')) && ~isempty (strfind (text, 'lmplugins_data(')));
%!   assert (~isempty (strfind (text, 'See also')));
%! end
