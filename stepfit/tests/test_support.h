// Calling the stepfit plug-in through the embedded host, and comparing its
// results to the last bit.
#ifndef LMP_STEPFIT_TEST_SUPPORT_H
#define LMP_STEPFIT_TEST_SUPPORT_H

#include <embedded_host.h>
#include <support/exact.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace stepfit_test {

using mexhost::Array;
using mexhost::CallOptions;
using mexhost::CallResult;
using mexhost::Plugin;

inline const Plugin& plugin() {
  static Plugin p(STEPFIT_PLUGIN);
  return p;
}

using exact::bits_of;

// Bit equality, except that any NaN matches any NaN: IEEE 754 leaves the sign
// and payload of a NaN result open, and compilers commute the operands of +
// and * freely, which picks whose NaN survives. Signed zeros and every other
// value must match exactly.
inline bool same_value(double expected, double actual) {
  if (std::isnan(expected)) return std::isnan(actual);
  return bits_of(expected) == bits_of(actual);
}

// same_value over two vectors, naming every entry that differs (up to a few)
// with both values.
inline ::testing::AssertionResult same_bits(const std::vector<double>& expected,
                                            const std::vector<double>& actual) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure()
           << "sizes differ: expected " << expected.size() << ", got " << actual.size();
  std::ostringstream out;
  out.precision(17);
  int shown = 0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (same_value(expected[i], actual[i])) continue;
    ++differing;
    if (shown++ < 6) out << "\n  [" << i << "] expected " << expected[i] << ", got " << actual[i];
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " entries differ:" << out.str();
}

// The seven arguments of a call. D is M x N column-major; y, v and w0 are
// passed as row vectors of whatever length they hold.
struct Args {
  std::size_t M = 0, N = 0;
  std::vector<double> D, y, v;
  double K = 2, c = 0, mu0 = 0;
  std::vector<double> w0;

  std::vector<Array> arrays() const {
    std::vector<Array> a;
    a.push_back(Array::matrix(M, N, D));
    a.push_back(Array::matrix(1, y.size(), y));
    a.push_back(Array::matrix(1, v.size(), v));
    a.push_back(Array::scalar(K));
    a.push_back(Array::scalar(c));
    a.push_back(Array::matrix(1, w0.size(), w0));
    a.push_back(Array::scalar(mu0));
    return a;
  }
};

inline CallResult call_with(const std::vector<Array>& arrays, int nlhs, CallOptions opt = {}) {
  std::vector<const mxArray*> raw;
  for (const Array& a : arrays) raw.push_back(a.get());
  return plugin().call(nlhs, raw, opt);
}

// The six results of a call that must succeed.
struct Fit {
  std::vector<std::vector<std::size_t>> dims;
  std::vector<double> w, r, E, H, S;
  double stopped = -1;
  std::size_t N = 0;  // rows of H

  double H_at(std::size_t j, std::size_t k) const { return H[j + N * k]; }
  std::vector<double> H_column(std::size_t k) const {
    return std::vector<double>(H.begin() + static_cast<std::ptrdiff_t>(N * k),
                               H.begin() + static_cast<std::ptrdiff_t>(N * (k + 1)));
  }
};

inline Fit run(const Args& args) {
  CallResult res = call_with(args.arrays(), 6);
  Fit f;
  EXPECT_FALSE(res.failed) << res.error_id << ": " << res.error_text;
  if (res.failed || res.outputs.size() != 6) {
    ADD_FAILURE() << "the call returned no results";
    return f;
  }
  EXPECT_EQ(res.scratch_left, 0u);
  EXPECT_EQ(res.arrays_left, 0u);
  for (const Array& a : res.outputs) f.dims.push_back(a.dims());
  f.w = res.outputs[0].values();
  f.r = res.outputs[1].values();
  f.E = res.outputs[2].values();
  f.H = res.outputs[3].values();
  f.S = res.outputs[4].values();
  f.stopped = res.outputs[5].values().at(0);
  f.N = f.dims[3][0];
  return f;
}

}  // namespace stepfit_test

#endif
