function ba_check_cost(problem, cost, r)
%BA_CHECK_COST  The starting cost must be finite: otherwise an error that
%   names why and the observations involved (R: the residuals, 2 x NOBS).
if isfinite(cost)
  return;
end
cam = problem.cam;
pt = problem.pt;
bad = find(~all(isfinite(r), 1));
if ~isempty(bad)
  cams = unique(cam(bad))';
  pts = unique(pt(bad))';
  shown = min(numel(bad), 10);
  pairs = sprintf('(camera %d, point %d) ', [reshape(cam(bad(1:shown)), 1, []); ...
                                            reshape(pt(bad(1:shown)), 1, [])]);
  error('bundle_adjust:nonFiniteCost', ...
        ['bundle_adjust: the cost is %g at the start: %d observations have a NaN or infinite ' ...
         'reprojection error, in cameras %s and points %s; first: %s'], ...
        cost, numel(bad), list_text(cams), list_text(pts), strtrim(pairs));
end
s = sum(r .^ 2, 1);
k = find(s == Inf, 1);
if ~isempty(k)
  error('bundle_adjust:overflow', ...
        ['bundle_adjust: the squared reprojection error of observation %d (camera %d, ' ...
         'point %d) overflows: its error is (%g, %g) pixels'], ...
        caller_index(problem, k), cam(k), pt(k), r(1, k), r(2, k));
end
a = problem.loss_scale;
k = [];
if ~strcmp(problem.loss, 'none')
  k = find(s / a ^ 2 == Inf, 1);
end
if ~isempty(k)
  error('bundle_adjust:overflow', ...
        ['bundle_adjust: the loss overflows: observation %d (camera %d, point %d) has a ' ...
         'squared error of %g pixels^2, beyond what LossScale %g can hold'], ...
        caller_index(problem, k), cam(k), pt(k), s(k), a);
end
error('bundle_adjust:overflow', ...
      'bundle_adjust: the cost overflows: the sum of the observations'' costs is above %g', ...
      realmax);
end

function k = caller_index(problem, k)
% Observation K of the sorted list in the caller's list.
if ~isempty(problem.order)
  k = problem.order(k);
end
end

function t = list_text(v)
if numel(v) > 20
  t = [sprintf('%d ', v(1:20)) sprintf('... (%d in all)', numel(v))];
else
  t = strtrim(sprintf('%d ', v));
end
end
