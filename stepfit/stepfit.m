%STEPFIT  Fit a linear model by steepest descent with an adaptive step and an early stop.
%   [W, R, E, H, S, STOPPED] = STEPFIT(D, Y, V, K, C, W0, MU0)
%
%   Fits the N weights of D*w ~ y to M samples. Step 1 measures the error
%   sum(abs(D*w0 - y)) and steps along -D'*(D*w0 - y), scaled by MU0*C. Each
%   later step k measures the sample-weighted error sum(abs(V .* (D*w - y)))
%   of the current weights: when the ratio previous / current error exceeds
%   0.9999 the step size grows by 1.05 (at most 25) and the weights move along
%   -D'*(V .* (D*w - y)); otherwise it halves (at least 0.1) and the weights
%   stay. From step 16 on, the fit stops early when the sample standard
%   deviation of the ten errors before the newest one is below 1e-10.
%   Any number of leading results may be requested; all are computed.
%
%   Arguments (real double arrays):
%     D    M x N    design matrix, one sample per row
%     Y    M values targets (first M elements read)
%     V    M values sample weights, used from step 2 on
%     K    scalar   step count, truncated toward zero, at least 2; sizes the
%                   histories
%     C    scalar   gain: every step is scaled by the step size times C
%     W0   N values initial weights
%     MU0  scalar   initial step size (not bounded)
%
%   Results:
%     W        1 x N        the last weights whose error was measured
%     R        1 x M        their residual, D*w - y per sample (no sample weights)
%     E        K x 1        error history; E(1) without sample weights; 0 after
%                           the last measured error
%     H        N x (K + 1)  weight history, column 1 = W0; 0 after the last
%                           column written
%     S        K x 1        step size after each step, S(1) = S(2) = MU0
%     STOPPED  scalar       1 if the fit stopped early, else 0
%
%   Errors: "Wrong number of input arguments" (not 7 arguments) and "Too many
%   output arguments!" (more than 6), both without identifier; otherwise
%   stepfit:<what>: notRealDouble, emptyArgument (K, C or MU0 empty),
%   badStepCount (K not finite or below 2), tooFewElements (Y, V or W0
%   shorter than D needs), sizeOverflow (histories too large), outOfMemory.
%
%   Example: one weight, six steps.
%     [w, r, E, H, S, stopped] = stepfit([1; 2; 3], [1 2 3.5], [1 0.5 2], 6, 0.01, 0, 1)
%     %  w = 0.3657 (= H(5))         r = [-0.6343 -1.2687 -2.4030]
%     %  E = [6.5; 7.76; 7.76; 6.8887; 6.0747; 0]
%     %  H = [0 0.155 0.155 0.2639 0.3657 0.4601 0]
%     %  S = [1; 1; 0.5; 0.525; 0.5513; 0.5788]      stopped = 0
%     % (step 2 measures 7.76 > 6.5 and shrinks; step 3 measures the same
%     %  weights, ratio 1, and grows)
%
%   See also: LM_LINEARIZE.
