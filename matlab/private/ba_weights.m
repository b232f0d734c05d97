function w = ba_weights(s, loss, a)
%BA_WEIGHTS  rho'(s) of each observation's squared error S under the loss of
%   scale A: the weights of the iteratively reweighted linearisation.
a2 = a ^ 2;
switch loss
  case 'huber'
    w = ones(size(s));
    far = s > a2;
    w(far) = a ./ sqrt(s(far));
  case 'cauchy'
    w = 1 ./ (1 + s / a2);
  case 'soft_l1'
    w = 1 ./ sqrt(1 + s / a2);
end
end
