function ba_check_cost(problem, cost, r)
%BA_CHECK_COST  The starting cost must be finite: otherwise an error naming
%   the observations whose reprojection error R is not.
if isfinite(cost)
  return;
end
cam = problem.cam;
pt = problem.pt;
bad = find(~all(isfinite(r), 1));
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

function t = list_text(v)
if numel(v) > 20
  t = [sprintf('%d ', v(1:20)) sprintf('... (%d in all)', numel(v))];
else
  t = strtrim(sprintf('%d ', v));
end
end
