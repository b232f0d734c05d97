function [lens, cameras] = ba_lens(opts, cameras, d)
%BA_LENS  The lens and the intrinsics groups of bundle_adjust's problem,
%   checked against the cameras: the coefficients of every camera (M x
%   NCAMS, M = 0 for the pinhole), whether they are estimated, the group of
%   each camera numbered 1..G, and whether some moving intrinsics are
%   shared. A shared group starts from the values of its first camera (the
%   lowest index), so that its cameras agree from the start: rows 7..D of
%   CAMERAS unless held, and the coefficients when estimated.
ncams = size(cameras, 2);
k = opts.Distortion;
m = size(k, 1);
if isempty(k)
  m = 0;
  k = zeros(0, ncams);
elseif size(k, 2) == 1 && ncams ~= 1
  k = repmat(k, 1, ncams);
elseif size(k, 2) ~= ncams
  error('bundle_adjust:badOption', ...
        ['bundle_adjust: option Distortion must be M x %d (one column per camera) or M x 1 ' ...
         '(the same for every camera), got %s'], ncams, ba_size_text(opts.Distortion));
end
if m > 0 && strcmp(opts.Derivatives, 'forward')
  error('bundle_adjust:badOption', ...
        ['bundle_adjust: option Derivatives ''forward'' takes no lens: the forward differences ' ...
         'are those of the pinhole model; drop ''Derivatives'' (''exact'' is the default) ' ...
         'to adjust with Distortion']);
end
% FixedIntrinsics holds the coefficients as well: none of them is estimated.
estimated = m > 0 && opts.EstimateDistortion && ~opts.FixedIntrinsics;

groups = opts.IntrinsicsGroups;
if isempty(groups)
  groups = 1:ncams;
elseif numel(groups) ~= ncams
  error('bundle_adjust:badOption', ...
        ['bundle_adjust: option IntrinsicsGroups must have %d elements (one group number per ' ...
         'camera), got %s'], ncams, ba_size_text(opts.IntrinsicsGroups));
end
% Any whole numbers name the groups (a tool's camera ids, say): they are
% numbered 1..G in increasing order, the numbering the plug-ins take.
[~, first, groups] = unique(groups, 'first');
groups = reshape(groups, 1, []);
first = reshape(first, 1, []);
ngroups = numel(first);
% The unknowns a group shares: rows 7..D unless held, and the estimated
% coefficients. Without any, or with no two cameras in one group, each
% camera keeps its own block: the layout and the bits of the ungrouped run.
moving = (d > 6 && ~opts.FixedIntrinsics) || estimated;
shared = moving && ngroups < ncams;
if shared
  if ~opts.FixedIntrinsics
    cameras(7:d, :) = cameras(7:d, first(groups));
  end
  if estimated
    k = k(:, first(groups));
  end
end
lens = struct('m', m, 'coefficients', k, 'estimated', estimated, ...
              'count', m * estimated, 'groups', groups, 'ngroups', ngroups, 'shared', shared);
end
