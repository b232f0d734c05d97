function r = colmap_repeat(v, count)
%COLMAP_REPEAT  Each V(k) COUNT(k) times, in order, as one row.
%   R = COLMAP_REPEAT(V, COUNT) is repelem(V, COUNT) for row vectors, also
%   where V is empty or every count is zero, which repelem refuses in some
%   hosts.

total = sum(count);
r = zeros(1, total);
if total == 0
  return;
end
keep = count > 0;
v = v(keep);
count = count(keep);
marks = zeros(1, total);
marks(cumsum([1, count(1:end - 1)])) = 1;
r = v(cumsum(marks));
end
