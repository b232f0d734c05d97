// The stepfit plug-in through the embedded host: worked fits with values
// derived by hand, the step-size rules and bounds, the early stop, the call
// checks and the result slots.
#include "test_support.h"

#include <stepfit/stepfit_kernels.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace stepfit_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Only for the rounded values quoted beside the exact ones (E(1) ~ 7.76).
constexpr double kQuoted = 1e-12;

// One weight: D = (1, 2, 3)', step 2 shrinks, steps 3 to 5 grow.
Args one_weight() {
  Args a;
  a.M = 3;
  a.N = 1;
  a.D = {1, 2, 3};
  a.y = {1, 2, 3.5};
  a.v = {1, 0.5, 2};
  a.K = 6;
  a.c = 0.01;
  a.w0 = {0};
  a.mu0 = 1;
  return a;
}

// Two weights: D has rows (1, 0), (1, 1), (1, 2); every evaluated step grows.
Args two_weights() {
  Args a;
  a.M = 3;
  a.N = 2;
  a.D = {1, 1, 1, 0, 1, 2};
  a.y = {1, 2, 2.5};
  a.v = {1, 1, 2};
  a.K = 4;
  a.c = 0.1;
  a.w0 = {0, 0};
  a.mu0 = 1;
  return a;
}

std::vector<double> zeros(std::size_t n) { return std::vector<double>(n, 0.0); }

// D*u - y for the two-weight design, summed as the fit sums it: -y first,
// then column 0, then column 1.
std::vector<double> two_weight_residual(const Args& a, double u0, double u1) {
  std::vector<double> r(3);
  for (std::size_t i = 0; i < 3; ++i) r[i] = (-a.y[i] + a.D[i] * u0) + a.D[i + 3] * u1;
  return r;
}

TEST(WorkedFits, StepCountTruncatesTowardZero) {
  Args a = two_weights();
  a.K = 2.9;
  a.w0 = {0.25, -0.5};
  a.mu0 = 0.75;
  const Fit f = run(a);
  ASSERT_EQ(f.dims.size(), 6u);
  EXPECT_EQ(f.dims[2], (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(f.dims[3], (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(f.dims[4], (std::vector<std::size_t>{2, 1}));

  const std::vector<double> r = two_weight_residual(a, 0.25, -0.5);
  EXPECT_TRUE(same_bits(r, f.r));
  EXPECT_TRUE(same_bits(a.w0, f.w));
  EXPECT_TRUE(same_bits({(std::fabs(r[0]) + std::fabs(r[1])) + std::fabs(r[2]), 0.0}, f.E));
  EXPECT_TRUE(same_bits({0.75, 0.75}, f.S));
  // Step 1 moves along -D'r with f = mu0 * c, unweighted.
  const double g0 = ((0.0 - r[0] * 1) - r[1] * 1) - r[2] * 1;
  const double g1 = ((0.0 - r[0] * 0) - r[1] * 1) - r[2] * 2;
  const double step = 0.75 * 0.1;
  EXPECT_TRUE(same_bits({0.25, -0.5, step * g0 + 0.25, step * g1 + -0.5, 0, 0}, f.H));
  EXPECT_EQ(f.stopped, 0.0);
}

TEST(WorkedFits, OneWeight) {
  const Args a = one_weight();
  const Fit f = run(a);
  ASSERT_EQ(f.E.size(), 6u);
  ASSERT_EQ(f.H.size(), 7u);

  // Step 1, without sample weights: r = -y, E(0) = 6.5, g = 15.5.
  EXPECT_EQ(f.E[0], 6.5);
  const double h1 = (1.0 * 0.01) * 15.5 + 0.0;
  EXPECT_EQ(bits_of(f.H[1]), bits_of(h1));
  // Step 2 measures h1 with the sample weights, finds a larger error, shrinks.
  const double e1 = (std::fabs((-1.0 + 1 * h1) * 1) + std::fabs((-2.0 + 2 * h1) * 0.5)) +
                    std::fabs((-3.5 + 3 * h1) * 2);
  EXPECT_EQ(bits_of(f.E[1]), bits_of(e1));
  EXPECT_NEAR(f.E[1], 7.76, kQuoted);
  EXPECT_EQ(bits_of(f.H[2]), bits_of(f.H[1]));
  // Step 3 measures the unmoved weight: the same error, ratio 1, growth.
  EXPECT_EQ(bits_of(f.E[2]), bits_of(f.E[1]));
  EXPECT_NE(f.H[3], f.H[2]);
  double s3 = 0.5 * 1.05, s4 = s3 * 1.05, s5 = s4 * 1.05;
  EXPECT_TRUE(same_bits({1, 1, 0.5, s3, s4, s5}, f.S));
  EXPECT_EQ(bits_of(f.E[5]), 0u);
  EXPECT_EQ(bits_of(f.H[6]), 0u);
  EXPECT_EQ(bits_of(f.w[0]), bits_of(f.H[4]));
  const double w = f.H[4];
  EXPECT_TRUE(same_bits({-1.0 + 1 * w, -2.0 + 2 * w, -3.5 + 3 * w}, f.r));
  EXPECT_EQ(f.stopped, 0.0);
}

TEST(WorkedFits, TwoWeights) {
  const Args a = two_weights();
  const Fit f = run(a);
  ASSERT_EQ(f.H.size(), 10u);

  EXPECT_EQ(f.E[0], 5.5);
  // g = -D'(-y) = (5.5, 7), f = 1 * 0.1.
  EXPECT_TRUE(same_bits({0.1 * 5.5 + 0.0, 0.1 * 7.0 + 0.0}, f.H_column(1)));
  EXPECT_NEAR(f.H_at(0, 1), 0.55, kQuoted);
  EXPECT_NEAR(f.H_at(1, 1), 0.7, kQuoted);

  const std::vector<double> r1 = two_weight_residual(a, f.H_at(0, 1), f.H_at(1, 1));
  const double t1[3] = {r1[0] * 1, r1[1] * 1, r1[2] * 2};
  const double e1 = (std::fabs(t1[0]) + std::fabs(t1[1])) + std::fabs(t1[2]);
  EXPECT_EQ(bits_of(f.E[1]), bits_of(e1));
  EXPECT_NEAR(f.E[1], 2.3, kQuoted);
  // Growth: the new step uses the weighted residual t and mu = 1.05.
  const double g0 = ((0.0 - t1[0] * 1) - t1[1] * 1) - t1[2] * 1;
  const double g1 = ((0.0 - t1[0] * 0) - t1[1] * 1) - t1[2] * 2;
  const double step = 1.05 * 0.1;
  EXPECT_TRUE(same_bits({step * g0 + f.H_at(0, 1), step * g1 + f.H_at(1, 1)}, f.H_column(2)));
  EXPECT_NEAR(f.E[2], 1.02925, kQuoted);
  EXPECT_TRUE(same_bits({1, 1, 1.05, 1.05 * 1.05}, f.S));
  EXPECT_EQ(bits_of(f.E[3]), 0u);
  EXPECT_TRUE(same_bits(zeros(2), f.H_column(4)));
  EXPECT_TRUE(same_bits(f.H_column(2), f.w));
  EXPECT_TRUE(same_bits(two_weight_residual(a, f.w[0], f.w[1]), f.r));
  EXPECT_EQ(f.stopped, 0.0);
}

// Only the leading elements of y, v, w0, K, c and mu0 are read, whatever
// their shapes.
TEST(WorkedFits, OnlyLeadingElementsAreRead) {
  const Args a = one_weight();
  const Fit plain = run(a);
  std::vector<Array> args;
  args.push_back(Array::matrix(3, 1, a.D));
  args.push_back(Array::matrix(2, 2, {1, 2, 3.5, kNaN}));
  args.push_back(Array::doubles({1, 1, 4}, {1, 0.5, 2, kInf}));
  args.push_back(Array::matrix(2, 1, {6, 99}));
  args.push_back(Array::matrix(1, 3, {0.01, kNaN, 7}));
  args.push_back(Array::matrix(2, 2, {0, kNaN, kNaN, kNaN}));
  args.push_back(Array::matrix(1, 2, {1, -4}));
  CallResult res = call_with(args, 6);
  ASSERT_FALSE(res.failed) << res.error_text;
  EXPECT_TRUE(same_bits(plain.w, res.outputs[0].values()));
  EXPECT_TRUE(same_bits(plain.r, res.outputs[1].values()));
  EXPECT_TRUE(same_bits(plain.E, res.outputs[2].values()));
  EXPECT_TRUE(same_bits(plain.H, res.outputs[3].values()));
  EXPECT_TRUE(same_bits(plain.S, res.outputs[4].values()));
}

// The bounds apply only to values a growth or a shrink produced: mu0 itself
// passes unbounded into S(0), S(1) and step 1, and each bound belongs to its
// own direction.
TEST(StepSize, Bounds) {
  struct Case {
    const char* name;
    Args args;
    double mu0;
    double g0;   // first entry of step 1's direction -D'(-y)
    bool grows;  // what step 2 must do for the case to mean anything
    double S2;
  };
  Args falling = two_weights();
  falling.v = {1, 1, 1};
  falling.c = 0.001;
  Args rising = one_weight();
  Case cases[] = {
      {"growth from 30 meets the upper bound", falling, 30, 5.5, true, 25},
      {"growth from 0.05 is not lifted to the lower bound", falling, 0.05, 5.5, true, 0.05 * 1.05},
      {"shrink from 0.05 meets the lower bound", rising, 0.05, 15.5, false, 0.1},
      {"shrink from 60 is not cut to the upper bound", rising, 60, 15.5, false, 30},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.args.mu0 = c.mu0;
    c.args.K = 3;
    const Fit f = run(c.args);
    ASSERT_EQ(f.S.size(), 3u);
    EXPECT_EQ(f.E[1] < f.E[0], c.grows) << "E = " << f.E[0] << ", " << f.E[1];
    EXPECT_TRUE(same_bits({c.mu0, c.mu0, c.S2}, f.S));
    // Step 1 runs with mu0 itself, bounded or not.
    EXPECT_EQ(bits_of(f.H_at(0, 1)), bits_of((c.mu0 * c.args.c) * c.g0 + 0.0));
  }
}

// Growth needs a ratio strictly above the threshold: a ratio of exactly
// 0.9999 shrinks.
TEST(StepSize, RatioAtTheThresholdShrinks) {
  Args a;
  a.M = 1;
  a.N = 1;
  a.D = {0};  // the weight never moves; only the sample weight changes the error
  a.y = {3};
  a.v = {1.0 / 0.9999};
  a.K = 4;
  a.c = 1;
  a.w0 = {0};
  a.mu0 = 1;
  const Fit f = run(a);
  ASSERT_EQ(f.E.size(), 4u);
  ASSERT_EQ(f.E[0] / f.E[1], 0.9999) << "the scene must hit the threshold exactly";
  EXPECT_TRUE(same_bits({1, 1, 0.5, 0.5 * 1.05}, f.S));
}

TEST(StepSize, NaNStepSizeStaysNaN) {
  Args a = two_weights();
  a.mu0 = kNaN;
  a.K = 8;
  const Fit f = run(a);
  for (double s : f.S) EXPECT_TRUE(std::isnan(s)) << s;
  EXPECT_EQ(f.stopped, 0.0);
}

// Zero errors: 0 after a positive error is an infinite ratio and grows; two
// zeros in a row are a NaN ratio and shrink.
TEST(StepSize, ZeroErrors) {
  Args exact = two_weights();
  exact.w0 = {1, 0.5};
  exact.y = {1, 1.5, 2};  // D * w0 exactly
  exact.K = 7;
  Args unweighted = two_weights();
  unweighted.v = {0, 0, 0};  // E(0) > 0, every later error 0
  unweighted.K = 7;
  struct Case {
    const char* name;
    Args args;
    std::vector<double> S;
  } cases[] = {
      {"zero from the start", exact, {1, 1, 0.5, 0.25, 0.125, 0.1, 0.1}},
      {"zero after a positive error",
       unweighted,
       {1, 1, 1.05, 1.05 * 0.5, (1.05 * 0.5) * 0.5, ((1.05 * 0.5) * 0.5) * 0.5, 0.1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fit f = run(c.args);
    EXPECT_TRUE(same_bits(c.S, f.S));
    for (std::size_t k = 1; k + 1 < f.E.size(); ++k) EXPECT_EQ(f.E[k], 0.0) << k;
  }
}

// The early stop: from step 16 on, ten errors E(k-11) ... E(k-2) whose
// deviation is below 1e-10 end the fit after H(:, k) and S(k) are written.
TEST(EarlyStop, AtStepSixteenOnUnchangingErrors) {
  // M = 0: every error is 0, every step from 2 on shrinks.
  Args empty;
  empty.M = 0;
  empty.N = 2;
  empty.c = 0.5;
  empty.w0 = {1.5, -2.25};
  empty.mu0 = 1;
  // D = 0: the weights never move and every weighted error is the same 3,
  // below the unweighted E(0) = 6; every step grows.
  Args flat;
  flat.M = 3;
  flat.N = 2;
  flat.D = zeros(6);
  flat.y = {1, -2, 3};
  flat.v = {0.5, 0.5, 0.5};
  flat.c = 0.5;
  flat.w0 = {0.3, 0.7};
  flat.mu0 = 1;

  std::vector<double> shrinking = {1, 1};
  std::vector<double> growing = {1, 1};
  for (int k = 2; k < 40; ++k) {
    const double s = shrinking.back() * 0.5;
    shrinking.push_back(s < 0.1 ? 0.1 : s);
    growing.push_back(growing.back() * 1.05);
  }

  struct Case {
    const char* name;
    Args args;
    double K;
    const std::vector<double>* S;
    std::size_t last;  // the last step run
    bool stopped;
  } cases[] = {
      {"no rows, K = 16: the test never runs", empty, 16, &shrinking, 15, false},
      {"no rows, K = 17", empty, 17, &shrinking, 16, true},
      {"no rows, K = 40", empty, 40, &shrinking, 16, true},
      {"constant error, K = 16", flat, 16, &growing, 15, false},
      {"constant error, K = 30", flat, 30, &growing, 16, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.args.K = c.K;
    const std::size_t K = static_cast<std::size_t>(c.K);
    const Fit f = run(c.args);
    ASSERT_EQ(f.S.size(), K);
    EXPECT_EQ(f.stopped, c.stopped ? 1.0 : 0.0);

    std::vector<double> S(K, 0.0);
    for (std::size_t k = 0; k <= c.last; ++k) S[k] = (*c.S)[k];
    EXPECT_TRUE(same_bits(S, f.S));
    // Columns 0 ... last hold w0 (the weights never move), the rest 0.
    std::vector<double> H((K + 1) * 2, 0.0);
    for (std::size_t k = 0; k <= c.last; ++k) {
      H[2 * k] = c.args.w0[0];
      H[2 * k + 1] = c.args.w0[1];
    }
    EXPECT_TRUE(same_bits(H, f.H));
    EXPECT_TRUE(same_bits(c.args.w0, f.w));
    // Errors E(0) ... E(last - 1) are measured, the rest stay 0.
    for (std::size_t k = c.last; k < K; ++k) EXPECT_EQ(bits_of(f.E[k]), 0u) << k;
    EXPECT_EQ(f.dims[1], (std::vector<std::size_t>{1, c.args.M}));
  }
}

TEST(EarlyStop, WindowDeviation) {
  // The two-pass form keeps an offset window exact, where a running sum of
  // squares would cancel.
  const double x[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  double shifted[10];
  for (int i = 0; i < 10; ++i) shifted[i] = 1e8 + x[i];
  const double expected = std::sqrt(82.5 / 9.0);  // mean 5.5, q = 82.5
  EXPECT_EQ(bits_of(stepfit::window_std(x, 10)), bits_of(expected));
  EXPECT_EQ(bits_of(stepfit::window_std(shifted, 10)), bits_of(expected));
  const double with_nan[10] = {1, 2, 3, 4, kNaN, 6, 7, 8, 9, 10};
  EXPECT_TRUE(std::isnan(stepfit::window_std(with_nan, 10)));
}

// The two fixed messages come first, in this order, before anything is read
// or created; they carry no identifier.
TEST(CallChecks, FixedCountMessages) {
  const std::vector<Array> good = two_weights().arrays();
  std::vector<Array> bad = two_weights().arrays();
  bad[0] = Array::of_class(mxSINGLE_CLASS, {3, 2});
  auto first = [](const std::vector<Array>& a, std::size_t n) {
    std::vector<const mxArray*> raw;
    for (std::size_t i = 0; i < n; ++i) raw.push_back(i < a.size() ? a[i].get() : a[0].get());
    return raw;
  };
  const char* kArgs = "Wrong number of input arguments";
  const char* kResults = "Too many output arguments!";
  struct Case {
    const std::vector<Array>* args;
    std::size_t nrhs;
    int nlhs;
    const char* text;
  } cases[] = {
      {&good, 6, 7, kArgs}, {&good, 8, 7, kArgs}, {&good, 0, 0, kArgs}, {&good, 6, 1, kArgs},
      {&bad, 8, 7, kArgs},  {&good, 7, 7, kResults}, {&bad, 7, 7, kResults}, {&good, 7, 12, kResults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nrhs) + " arguments, " + std::to_string(c.nlhs) + " results");
    CallOptions no_slots;
    no_slots.slots = 0;  // any result stored at all shows as a store past the slots
    CallResult r = plugin().call(c.nlhs, first(*c.args, c.nrhs), no_slots);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.error_id, "");
    EXPECT_EQ(r.error_text, c.text);
    EXPECT_FALSE(r.wrote_past_slots);
    EXPECT_EQ(r.scratch_taken, 0u);
  }
}

TEST(CallChecks, MalformedArguments) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, Array>> replace;
    const char* id;
    std::string text;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, std::vector<std::pair<int, Array>> r, const char* id,
                 std::string text) {
    cases.push_back({std::move(name), std::move(r), id, std::move(text)});
  };
  auto one = [](int slot, Array a) {
    std::vector<std::pair<int, Array>> r;
    r.emplace_back(slot, std::move(a));
    return r;
  };
  auto two = [](int s1, Array a1, int s2, Array a2) {
    std::vector<std::pair<int, Array>> r;
    r.emplace_back(s1, std::move(a1));
    r.emplace_back(s2, std::move(a2));
    return r;
  };
  const char* kClass = "stepfit:notRealDouble";
  add("single D", one(0, Array::of_class(mxSINGLE_CLASS, {3, 2})), kClass,
      "stepfit: design matrix D (argument 1) must be a real full double array, got single");
  add("complex y", one(1, Array::complex({1, 3})), kClass,
      "stepfit: targets y (argument 2) must be a real full double array, got a complex double array");
  add("sparse v", one(2, Array::sparse(1, 3)), kClass,
      "stepfit: sample weights v (argument 3) must be a real full double array, got a sparse double array");
  add("int32 K", one(3, Array::of_class(mxINT32_CLASS, {1, 1})), kClass,
      "stepfit: step count K (argument 4) must be a real full double array, got int32");
  add("logical c", one(4, Array::of_class(mxLOGICAL_CLASS, {1, 1})), kClass,
      "stepfit: gain c (argument 5) must be a real full double array, got logical");
  add("complex w0", one(5, Array::complex({1, 2})), kClass,
      "stepfit: initial weights w0 (argument 6) must be a real full double array, got a complex "
      "double array");
  add("sparse mu0", one(6, Array::sparse(1, 1)), kClass,
      "stepfit: initial step size mu0 (argument 7) must be a real full double array, got a sparse "
      "double array");
  add("classes before emptiness", two(3, Array::matrix(0, 0), 6, Array::of_class(mxUINT8_CLASS, {1, 1})),
      kClass,
      "stepfit: initial step size mu0 (argument 7) must be a real full double array, got uint8");

  const char* kEmpty = "stepfit:emptyArgument";
  add("empty K", one(3, Array::matrix(0, 1)), kEmpty,
      "stepfit: step count K (argument 4) must not be empty");
  add("empty c", one(4, Array::matrix(1, 0)), kEmpty,
      "stepfit: gain c (argument 5) must not be empty");
  add("empty mu0", one(6, Array::matrix(0, 0)), kEmpty,
      "stepfit: initial step size mu0 (argument 7) must not be empty");
  add("emptiness before K's value", two(3, Array::scalar(1), 4, Array::matrix(0, 0)), kEmpty,
      "stepfit: gain c (argument 5) must not be empty");

  const char* kSteps = "stepfit:badStepCount";
  struct BadK {
    double K;
    const char* shown;
  } bad_k[] = {{1.5, "1.5"}, {1.9999999999, "1.9999999999"}, {1, "1"}, {0, "0"}, {-3, "-3"},
               {kNaN, "nan"}, {kInf, "inf"}, {-kInf, "-inf"}};
  for (const BadK& b : bad_k)
    add(std::string("K = ") + b.shown, one(3, Array::scalar(b.K)), kSteps,
        std::string("stepfit: step count K (argument 4) must be a finite number of at least 2, "
                    "got ") + b.shown);
  add("K's value before sizes", two(3, Array::scalar(0.5), 1, Array::matrix(1, 1, {1})), kSteps,
      "stepfit: step count K (argument 4) must be a finite number of at least 2, got 0.5");

  const char* kSize = "stepfit:sizeOverflow";
  add("K past every integer size", one(3, Array::scalar(1e300)), kSize,
      "stepfit: the size of the histories for step count K (argument 4) = 1e+300 does not fit "
      "this host");
  // 2^59 columns of 2 rows: the count itself fits, its byte size does not.
  add("H of 2 x (2^59 + 1)", one(3, Array::scalar(576460752303423488.0)), kSize,
      "stepfit: the size of the weight history H (2 x 576460752303423489, from step count K "
      "(argument 4) = 5.764607523034235e+17) does not fit this host");

  const char* kShort = "stepfit:tooFewElements";
  add("short y", one(1, Array::matrix(2, 1, {1, 2})), kShort,
      "stepfit: targets y (argument 2) must have at least 3 elements, got 2");
  add("short v", one(2, Array::matrix(1, 0)), kShort,
      "stepfit: sample weights v (argument 3) must have at least 3 elements, got 0");
  add("short w0", one(5, Array::scalar(0)), kShort,
      "stepfit: initial weights w0 (argument 6) must have at least 2 elements, got 1");

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Array> args = two_weights().arrays();
    for (auto& [slot, a] : c.replace) args[static_cast<std::size_t>(slot)] = std::move(a);
    CallOptions no_slots;
    no_slots.slots = 0;  // any result stored at all shows as a store past the slots
    CallResult r = call_with(args, 6, no_slots);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.error_id, c.id);
    EXPECT_EQ(r.error_text, c.text);
    EXPECT_FALSE(r.wrote_past_slots) << "a result was created before the check";
    EXPECT_EQ(r.scratch_taken, 0u);
  }
}

TEST(CallChecks, FailedScratch) {
  struct Case {
    long failing;
    const char* text;
    std::size_t left;  // blocks the call still held, freed by the host
  } cases[] = {
      {0, "stepfit: no memory for the weighted residual t", 0},
      {1, "stepfit: no memory for the descent direction g", 1},
  };
  const std::size_t scratch = mexhost::live_scratch();
  const std::size_t arrays = mexhost::live_arrays();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    CallOptions opt;
    opt.fail_calloc = c.failing;
    CallResult r = call_with(two_weights().arrays(), 6, opt);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.error_id, "stepfit:outOfMemory");
    EXPECT_EQ(r.error_text, c.text);
    EXPECT_EQ(r.scratch_left, c.left);
    EXPECT_FALSE(r.wrote_past_slots);
  }
  EXPECT_EQ(mexhost::live_scratch(), scratch);
  EXPECT_EQ(mexhost::live_arrays(), arrays);
}

// A host gives max(nlhs, 1) slots: each holds what a six-result call returns
// there, nothing is stored beyond them, and the unrequested results do not
// outlive the call.
TEST(ResultSlots, EachRequestGetsItsLeadingResults) {
  Args a = one_weight();
  a.K = 20;
  CallResult all = call_with(a.arrays(), 6);
  ASSERT_FALSE(all.failed) << all.error_text;
  const std::size_t arrays = mexhost::live_arrays();
  for (int nlhs = 0; nlhs <= 6; ++nlhs) {
    SCOPED_TRACE(nlhs);
    {
      CallResult r = call_with(a.arrays(), nlhs);
      ASSERT_FALSE(r.failed) << r.error_text;
      EXPECT_FALSE(r.wrote_past_slots);
      EXPECT_EQ(r.arrays_left, 0u);
      EXPECT_EQ(r.scratch_left, 0u);
      EXPECT_EQ(r.scratch_taken, 2u);
      EXPECT_EQ(r.bad_releases, 0u);
      ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
      for (std::size_t s = 0; s < r.outputs.size(); ++s) {
        SCOPED_TRACE(s);
        ASSERT_TRUE(r.outputs[s]);
        EXPECT_EQ(r.outputs[s].dims(), all.outputs[s].dims());
        EXPECT_TRUE(same_bits(all.outputs[s].values(), r.outputs[s].values()));
      }
    }
    EXPECT_EQ(mexhost::live_arrays(), arrays);
  }
}

TEST(Plugin, ExportsItsVersionMarker) {
  ASSERT_NE(plugin().version(), nullptr);
  EXPECT_STREQ(plugin().version(), "MATLAB R11 native");
}

}  // namespace
}  // namespace stepfit_test
