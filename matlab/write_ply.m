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
%                    point, e.g. the colours READ_BUNDLER returns) ([200; 200; 200])
%     'CameraColor'  RGB of the camera centres, 3 x 1 or 3 x NCAMS ([255; 0; 0])
%
%   R is the rotation the camera model projects with (RODRIGUES with its
%   default threshold), so a centre is where the model puts the camera.
%
%   Example:
%     [calib, cameras, points, measured, visible] = ...
%         read_bal('data/problem-49-7776-pre.txt.bz2');
%     write_ply('ladybug.ply', points, cameras);
%
%   See also: READ_BUNDLER, WRITE_BAL, RODRIGUES.

if ~(ischar(filename) && ~isempty(filename) && size(filename, 1) == 1)
  error('write_ply:badFile', 'write_ply: FILENAME must be a file name (a character row)');
end
if nargin < 3
  cameras = zeros(6, 0);
end
check_matrix(points, 'POINTS');
check_matrix(cameras, 'CAMERAS');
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
end
vertices = [double(reshape(points, 3, npts)), centres; point_color, camera_color];

fid = fopen(filename, 'w');
if fid < 0
  error('write_ply:cannotWrite', 'write_ply: cannot open %s for writing', filename);
end
fprintf(fid, ['ply\nformat ascii 1.0\n' ...
              'comment %d points, then %d camera centres\n' ...
              'element vertex %d\n' ...
              'property double x\nproperty double y\nproperty double z\n' ...
              'property uchar red\nproperty uchar green\nproperty uchar blue\n' ...
              'end_header\n'], npts, ncams, npts + ncams);
if npts + ncams > 0
  fprintf(fid, '%.17g %.17g %.17g %d %d %d\n', vertices);
end
if fclose(fid) ~= 0
  error('write_ply:cannotWrite', 'write_ply: could not finish writing %s', filename);
end
end

function check_matrix(v, name)
if ~(isnumeric(v) && isreal(v) && ~issparse(v) && ndims(v) == 2)
  error('write_ply:badArgument', 'write_ply: %s must be a real full numeric matrix', name);
end
if ~all(isfinite(v(:)))
  error('write_ply:notFinite', 'write_ply: %s has a value that is not finite', name);
end
end

function [point_color, camera_color] = parse_options(args, npts, ncams)
point_color = [200; 200; 200];
camera_color = [255; 0; 0];
if mod(numel(args), 2) ~= 0
  error('write_ply:badOptions', 'write_ply: options come as NAME, VALUE pairs');
end
for k = 1:2:numel(args)
  name = args{k};
  if ~ischar(name)
    error('write_ply:badOptions', 'write_ply: option %d is not a name', (k + 1) / 2);
  end
  switch lower(name)
    case 'pointcolor'
      point_color = checked_color(args{k + 1}, 'PointColor', npts, 'NPTS');
    case 'cameracolor'
      camera_color = checked_color(args{k + 1}, 'CameraColor', ncams, 'NCAMS');
    otherwise
      error('write_ply:unknownOption', ...
            'write_ply: unknown option %s (the options are PointColor and CameraColor)', name);
  end
end
point_color = double(point_color) .* ones(1, npts);
camera_color = double(camera_color) .* ones(1, ncams);
end

function c = checked_color(c, name, n, counted)
if ~(isnumeric(c) && isreal(c) && size(c, 1) == 3 && ismatrix(c) && ...
     (size(c, 2) == 1 || size(c, 2) == n))
  error('write_ply:badOption', 'write_ply: option %s must be 3 x 1 or 3 x %s (%d)', name, counted, n);
end
if any(c(:) < 0 | c(:) > 255 | c(:) ~= round(c(:)))
  error('write_ply:badOption', 'write_ply: option %s must hold whole numbers from 0 to 255', name);
end
end
