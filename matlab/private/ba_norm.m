function n = ba_norm(varargin)
%BA_NORM  The Euclidean norm of all the elements of the arrays given, without
%   overflow or underflow: scaled by the largest magnitude before squaring.
m = 0;
for k = 1:nargin
  if ~isempty(varargin{k})
    m = max(m, max(abs(varargin{k}(:))));
  end
end
if m == 0 || ~isfinite(m)
  n = m;
  return;
end
t = 0;
for k = 1:nargin
  t = t + sum((varargin{k}(:) / m) .^ 2);
end
n = m * sqrt(t);
end
