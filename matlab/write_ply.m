function write_ply(filename, points, cameras, varargin)
%WRITE_PLY  Write points and camera centres as an ASCII PLY file.
%   WRITE_PLY(FILENAME, POINTS, CAMERAS) writes the world points POINTS
%   (3 x NPTS) and the centres of the cameras CAMERAS (D x NCAMS, rotation
%   vector and translation in rows 1..6 as for LM_LINEARIZE; further rows are
%   not read) to FILENAME as an ASCII PLY point cloud that mesh viewers open:
%   NPTS + NCAMS vertices, the points first, then one vertex per camera at its
%   centre C = -R'*t (the point the camera maps to Xc = 0), each vertex with
%   x, y, z (double, 17 significant digits) and an RGB colour (uchar). Points
%   are light grey and cameras red unless chosen otherwise. CAMERAS may be
%   empty (points only).
%
%   WRITE_PLY(..., NAME, VALUE, ...) with the options
%     'PointColor'   RGB of the points, 0..255: 3 x 1, or 3 x NPTS (one per
%                    point, e.g. the colours READ_BUNDLER returns; any numeric
%                    class, uint8 included) ([200; 200; 200])
%     'CameraColor'  RGB of the camera centres, 3 x 1 or 3 x NCAMS ([255; 0; 0])
%
%   R is the rotation the camera model projects with (RODRIGUES with its
%   default threshold), so a centre is where the model puts the camera.
%
%   FILENAME is taken as READ_BAL takes it: from the current folder, "~/" as
%   the home folder. Every coordinate written is a finite number: a NaN or
%   Inf in POINTS or CAMERAS, or a pose whose centre is beyond the range of
%   doubles, is an error (write_ply:notFinite) naming the point or camera,
%   before the file is opened. A write that fails (a full disk) is an error
%   too (write_ply:cannotWrite) and leaves no partial file. Other
%   identifiers: write_ply:badFile, badArgument, badSize, badOptions,
%   unknownOption, badOption.
%
%   Example:
%     [calib, cameras, points, obs, cam, pt] = ...
%         read_bal(lmplugins_data('problem-49-7776-pre.txt.bz2'), 7, 'list');
%     write_ply('ladybug.ply', points, cameras);
%
%   See also: READ_BUNDLER, WRITE_BAL, RODRIGUES, LMPLUGINS_DATA.

usage = 'write_ply(FILE, POINTS[, CAMERAS][, NAME, VALUE, ...])';
path = file_resolve('write_ply', filename, usage);
if nargin < 3
  cameras = zeros(6, 0);
end
check_matrix(points, 'POINTS', 'point');
check_matrix(cameras, 'CAMERAS', 'camera');
npts = size(points, 2);
ncams = size(cameras, 2);
if size(points, 1) ~= 3 && npts > 0
  error('write_ply:badSize', 'write_ply: POINTS must be 3 x NPTS, got %d x %d', size(points, 1), npts);
end
if size(cameras, 1) < 6 && ncams > 0
  error('write_ply:badSize', 'write_ply: CAMERAS must have at least 6 rows, got %d', size(cameras, 1));
end
[point_color, camera_color] = parse_options(varargin, npts, ncams);

centres = zeros(3, ncams);
if ncams > 0
  cameras = double(cameras);
  R = rodrigues(cameras(1:3, :));
  t = cameras(4:6, :);
  % -R'*t for every camera at once: column j of R' is row j of R.
  for j = 1:3
    centres(j, :) = -reshape(sum(R(:, j, :) .* reshape(t, 3, 1, ncams), 1), 1, ncams);
  end
  % A finite pose can still put its centre beyond the range of doubles.
  i = find(~all(isfinite(centres), 1), 1);
  if ~isempty(i)
    error('write_ply:notFinite', ...
          'write_ply: camera %d: its centre -R''*t is beyond the range of doubles (t = (%.17g, %.17g, %.17g))', ...
          i, t(:, i));
  end
end
xyz = [double(reshape(points, 3, npts)), centres];
rgb = [point_color, camera_color];
file_write('write_ply', path, @(fid) write_vertices(fid, xyz, rgb, npts, ncams));
end

function write_vertices(fid, xyz, rgb, npts, ncams)
fprintf(fid, ['ply\nformat ascii 1.0\n' ...
              'comment %d points, then %d camera centres\n' ...
              'element vertex %d\n' ...
              'property double x\nproperty double y\nproperty double z\n' ...
              'property uchar red\nproperty uchar green\nproperty uchar blue\n' ...
              'end_header\n'], npts, ncams, npts + ncams);
if npts + ncams > 0
  fprintf(fid, '%.17g %.17g %.17g %d %d %d\n', [xyz; rgb(1:3, :)]);
end
end

function check_matrix(v, name, unit)
if ~(isnumeric(v) && isreal(v) && ~issparse(v) && ndims(v) == 2)
  error('write_ply:badArgument', 'write_ply: %s must be a real full numeric matrix, got %s', ...
        name, file_describe(v));
end
bad = find(~isfinite(v(:)), 1);
if ~isempty(bad)
  [~, c] = ind2sub(size(v), bad);
  error('write_ply:notFinite', 'write_ply: %s %d is not finite (column %d of %s holds %.17g)', ...
        unit, c, c, name, v(bad));
end
end

function [point_color, camera_color] = parse_options(args, npts, ncams)
options = file_options('write_ply', args, {'PointColor', 'CameraColor'});
point_color = [200; 200; 200];
camera_color = [255; 0; 0];
if isfield(options, 'PointColor')
  point_color = checked_color(options.PointColor, 'PointColor', npts, 'NPTS');
end
if isfield(options, 'CameraColor')
  camera_color = checked_color(options.CameraColor, 'CameraColor', ncams, 'NCAMS');
end
point_color = double(point_color) .* ones(1, npts);
camera_color = double(camera_color) .* ones(1, ncams);
end

function c = checked_color(c, name, n, counted)
if ~(isnumeric(c) && isreal(c) && size(c, 1) == 3 && ismatrix(c) && ...
     (size(c, 2) == 1 || size(c, 2) == n))
  error('write_ply:badOption', 'write_ply: option %s must be 3 x 1 or 3 x %s (%d), got %s', name, ...
        counted, n, file_describe(c));
end
if any(c(:) < 0 | c(:) > 255 | c(:) ~= round(c(:)))
  error('write_ply:badOption', 'write_ply: option %s must hold whole numbers from 0 to 255', name);
end
end
