function [cost, plain, s] = ba_cost(r, loss, a)
%BA_COST  The cost minimised, 1/2 sum of rho(|e_k|^2), and the plain 1/2 sum
%   of |e_k|^2 of the residuals R (2 x NOBS); S holds the |e_k|^2 the loss's
%   weights are taken from (empty without a loss: the plain cost as it
%   always was, one sum over R). A squared error that overflows, or one
%   that overflows in units of the loss's scale A, makes the cost Inf: the
%   loss would take it for a small one.
if strcmp(loss, 'none')
  cost = sum(r(:) .^ 2) / 2;
  plain = cost;
  s = [];
  return;
end
s = sum(r .^ 2, 1);
plain = sum(s) / 2;
cost = sum(rho_of(s, loss, a)) / 2;
if any(s / a ^ 2 == Inf)
  cost = Inf;
end
end

function rho = rho_of(s, loss, a)
a2 = a ^ 2;
switch loss
  case 'huber'
    rho = s;
    far = s > a2;
    rho(far) = 2 * a * sqrt(s(far)) - a2;
  case 'cauchy'
    rho = a2 * log1p(s / a2);
  case 'soft_l1'
    % 2 a^2 (sqrt(1 + s/a^2) - 1), written without the cancellation at small s.
    rho = 2 * s ./ (1 + sqrt(1 + s / a2));
end
end
