function file = lmplugins_data(name)
%LMPLUGINS_DATA  Absolute path of a data file bundled with the toolbox.
%   FILE = LMPLUGINS_DATA(NAME) is the absolute path of the file NAME of the
%   toolbox's data folder, wherever the toolbox is: in the source tree (the
%   folder data/ beside matlab/) or installed as a GNU Octave package (the
%   package's own data/ folder). It does not depend on the current folder,
%   so the examples of the toolbox's help run from anywhere.
%
%   FILE = LMPLUGINS_DATA() is the absolute path of the data folder itself.
%
%   A file that is not there is an error (lmplugins_data:notFound) naming
%   the file, the folders searched and what the data folder holds.
%
%   Bundled: problem-49-7776-pre.txt.bz2, the Ladybug problem (49 cameras,
%   7776 points, 31843 observations, BAL text), with its origin and licence
%   in README.md.
%
%   Example:
%     file = lmplugins_data('problem-49-7776-pre.txt.bz2');
%     [calib, cameras, points, obs, cam, pt] = read_bal(file, 7, 'list');
%     [cameras, points, info] = bundle_adjust(calib, cameras, points, ...
%         obs, cam, pt, 'MaxIterations', 5);
%     folder = lmplugins_data()   % what it holds: ls(folder)
%
%   See also: READ_BAL, DEMO_LADYBUG.

% Installed, the data folder sits beside this file; in the source tree,
% beside this file's folder.
here = fileparts(mfilename('fullpath'));
searched = {fullfile(here, 'data'), fullfile(fileparts(here), 'data')};
folders = searched(cellfun(@(f) exist(f, 'dir') == 7, searched));

if nargin == 0
  if isempty(folders)
    error('lmplugins_data:notFound', 'lmplugins_data: no data folder; searched %s', ...
          strjoin(searched, ', '));
  end
  file = folders{1};
  return;
end

if isa(name, 'string') && isscalar(name)
  name = char(name);
end
if ~ischar(name) || isempty(name) || size(name, 1) ~= 1
  error('lmplugins_data:badName', ...
        'lmplugins_data: NAME must be a file name as a text row, got %s', describe(name));
end
for k = 1:numel(folders)
  candidate = fullfile(folders{k}, name);
  if exist(candidate, 'file') == 2
    file = candidate;
    return;
  end
end
if isempty(folders)
  held = 'no data folder exists';
else
  listing = dir(folders{1});
  names = {listing(~[listing.isdir]).name};
  held = sprintf('%s holds: %s', folders{1}, strjoin(names, ', '));
end
error('lmplugins_data:notFound', 'lmplugins_data: no file ''%s''; searched %s (%s)', name, ...
      strjoin(searched, ', '), held);
end

function text = describe(value)
if ischar(value)
  text = sprintf('a %s char array', size_text(value));
else
  text = sprintf('a %s %s', size_text(value), class(value));
end
end

function text = size_text(value)
text = strjoin(arrayfun(@(n) sprintf('%d', n), size(value), 'UniformOutput', false), ' x ');
end
