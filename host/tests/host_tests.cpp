// The embedded host itself: arrays, errors, scratch tracking, slot guarding,
// and the shared entry helpers as a plug-in uses them.
#include <embedded_host.h>
#include <entry/observation_list.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

using mexhost::Array;
using mexhost::CallOptions;
using mexhost::CallResult;
using mexhost::Plugin;

namespace {

// The plug-in is loaded on the first call and kept for the rest of the process, so every test here
// runs against the same loaded instance.
const Plugin& probe() {
  static Plugin p(PROBE_PLUGIN);
  return p;
}

// The first argument is a number that picks what the probe does. The second is passed only when
// given, so the plug-in sees nrhs 1 or 2; passing null for it is the same as leaving it out.
CallResult run(double behaviour, int nlhs, const Array* second = nullptr, CallOptions opt = {}) {
  Array code = Array::scalar(behaviour);
  if (second) return probe().call(nlhs, {&code, second}, opt);
  return probe().call(nlhs, {&code}, opt);
}

}  // namespace

TEST(HostArrays, CreatedZeroFilledWithTheirDimensions) {
  struct Case {
    std::vector<std::size_t> asked, seen;
  } cases[] = {
      {{2, 3}, {2, 3}},
      {{2, 3, 4}, {2, 3, 4}},
      {{2, 3, 1}, {2, 3}},        // trailing singletons drop, as hosts do
      {{2, 1, 4, 1}, {2, 1, 4}},
      {{0, 5, 2}, {0, 5, 2}},
      {{7}, {7, 1}},
  };
  for (const auto& c : cases) {
    Array a = Array::doubles(c.asked);
    EXPECT_EQ(a.dims(), c.seen);
    // For a 2x3x4 array this gives 3*4 = 12 columns and 2*12 = 24 elements. For {0, 5, 2} it still
    // gives 10 columns but no elements, so the value loop below has nothing to visit.
    std::size_t after_first = 1;
    for (std::size_t k = 1; k < c.seen.size(); ++k) after_first *= c.seen[k];
    EXPECT_EQ(mxGetN(a.get()), after_first) << "columns are the product after the first";
    ASSERT_EQ(a.numel(), c.seen[0] * after_first);
    for (double v : a.values()) {
      // The bits are compared because -0.0 == 0.0 holds, so a comparison of doubles would let a
      // negative zero through.
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      EXPECT_EQ(bits, 0u) << "every element starts at +0.0";
    }
  }
}

TEST(HostArrays, ClassComplexitySparsity) {
  EXPECT_TRUE(mxIsDouble(Array::matrix(1, 1).get()));
  EXPECT_FALSE(mxIsDouble(Array::of_class(mxSINGLE_CLASS, {2, 2}).get()));
  EXPECT_TRUE(mxIsComplex(Array::complex({2, 2}).get()));
  EXPECT_TRUE(mxIsSparse(Array::sparse(3, 3).get()));
  // A 2x2 array needs four values; a list of three is refused rather than padded with zeros.
  EXPECT_THROW(Array::doubles({2, 2}, {1, 2, 3}), std::invalid_argument);
}

// Text, structures, logicals and sparse matrices: what the list plug-ins read
// (a side name, an options struct) and create (a sparse reduced system, a flag).
TEST(HostArrays, TextStructuresLogicalsAndSparse) {
  const Array side = Array::string("cameras");
  ASSERT_TRUE(mxIsChar(side.get()));
  char buf[16];
  EXPECT_EQ(mxGetString(side.get(), buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "cameras");
  // There is room for three characters and the terminating zero, so "cameras" is cut to "cam" and
  // the return value turns to 1.
  char small[4];
  EXPECT_EQ(mxGetString(side.get(), small, sizeof small), 1);  // truncated, still terminated
  EXPECT_STREQ(small, "cam");
  // A number is refused whatever the buffer size, so the 1 returned here means the wrong class and
  // not truncation.
  EXPECT_EQ(mxGetString(Array::scalar(1).get(), buf, sizeof buf), 1);

  const Array opts = Array::structure({{"threads", Array::scalar(3)}, {"empty", Array()}});
  ASSERT_TRUE(mxIsStruct(opts.get()));
  ASSERT_EQ(mxGetNumberOfFields(opts.get()), 2);
  EXPECT_STREQ(mxGetFieldNameByNumber(opts.get(), 1), "empty");
  EXPECT_EQ(*mxGetPr(mxGetFieldByNumber(opts.get(), 0, 0)), 3.0);
  // Null comes back in three cases that a reader of options can't tell apart: a field that exists
  // but holds no array, a field number past the last, and an element past the only one.
  EXPECT_EQ(mxGetFieldByNumber(opts.get(), 0, 1), nullptr);
  EXPECT_EQ(mxGetFieldByNumber(opts.get(), 0, 2), nullptr);
  EXPECT_EQ(mxGetFieldByNumber(opts.get(), 1, 0), nullptr);

  Array flag(mxCreateLogicalScalar(true));
  EXPECT_TRUE(mxIsLogical(flag.get()));
  EXPECT_TRUE(flag.logical_value());

  // Room is asked for five entries but only two are stored below, so capacity and stored count
  // must be kept apart.
  Array s(mxCreateSparse(4, 3, 5, mxREAL));
  ASSERT_TRUE(mxIsSparse(s.get()));
  EXPECT_EQ(mxGetNzmax(s.get()), 5u);
  mwIndex* jc = mxGetJc(s.get());
  mwIndex* ir = mxGetIr(s.get());
  double* pr = mxGetPr(s.get());
  for (int c = 0; c <= 3; ++c) EXPECT_EQ(jc[c], 0u);  // every column starts empty
  // Column 1 holds rows 0 and 3.
  ir[0] = 0;
  ir[1] = 3;
  pr[0] = 2.5;
  pr[1] = -1.0;
  // Column c ends where column c + 1 starts, so jc[2] = 2 closes column 1 over entries 0 and 1.
  // jc[3] must be raised too: left at zero, the empty column 2 would end before it starts.
  jc[2] = jc[3] = 2;
  const Array::Sparse parts = s.sparse_parts();
  EXPECT_EQ(parts.m, 4u);
  EXPECT_EQ(parts.n, 3u);
  EXPECT_EQ(parts.jc, (std::vector<std::size_t>{0, 0, 2, 2}));
  EXPECT_EQ(parts.ir, (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(parts.pr, (std::vector<double>{2.5, -1.0}));
}

TEST(HostCalls, ResultsOnlyIntoProvidedSlots) {
  for (int nlhs : {0, 1, 2, 3}) {
    SCOPED_TRACE(nlhs);
    // Taken outside the inner block, so that the outputs held by r are gone before the count is
    // compared again.
    const std::size_t before = mexhost::live_arrays();
    {
      CallResult r = run(0, nlhs);
      ASSERT_FALSE(r.failed) << r.error_text;
      EXPECT_FALSE(r.wrote_past_slots);
      EXPECT_EQ(r.arrays_left, 0u) << "unrequested results are released by the plug-in";
      // With nlhs 0 there is still one slot, since a host lets a plug-in store a first result that
      // the caller did not name.
      ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
      EXPECT_EQ(r.outputs[0].dims(), (std::vector<std::size_t>{2, 3}));
      // Element 5 is the last of the 2x3 result: row 1, column 2 counted from zero, at 1 + 2*2.
      EXPECT_EQ(r.outputs[0].values()[5], 1.5);
      if (nlhs >= 3) {
        EXPECT_EQ(r.outputs[2].values()[0], 4.0);
      }
    }
    EXPECT_EQ(mexhost::live_arrays(), before);
  }
}

TEST(HostCalls, StoreBeyondSlotsIsReported) {
  EXPECT_TRUE(run(1, 1).wrote_past_slots);
  EXPECT_TRUE(run(1, 0).wrote_past_slots);
  // The number of slots can be set apart from nlhs. The same store that overruns one slot is
  // within bounds with three, so it is the slots that decide the report, not the results asked
  // for.
  CallOptions three;
  three.slots = 3;
  EXPECT_FALSE(run(1, 1, nullptr, three).wrote_past_slots);
}

TEST(HostCalls, ScratchAndArraysLeftBehindAreCountedAndFreed) {
  const std::size_t scratch = mexhost::live_scratch();
  const std::size_t arrays = mexhost::live_arrays();
  CallResult leak = run(2, 1);
  EXPECT_EQ(leak.scratch_taken, 1u);
  // The count in the result is what the plug-in left at its end, before the host cleans up; the
  // live count checked further down shows that the block was then freed.
  EXPECT_EQ(leak.scratch_left, 1u);
  CallResult stray = run(7, 1);
  EXPECT_EQ(stray.arrays_left, 1u);
  CallResult tidy = run(6, 1);
  EXPECT_EQ(tidy.scratch_taken, 2u);
  EXPECT_EQ(tidy.scratch_left, 0u);
  EXPECT_EQ(mexhost::live_scratch(), scratch);
  // Outputs live as long as their result, so leak is emptied before the arrays are counted. The
  // other two results are still in scope, so the check also requires that they hold no live array.
  leak = CallResult();
  EXPECT_EQ(mexhost::live_arrays(), arrays);
}

TEST(HostCalls, ErrorsCarryIdentifierAndText) {
  CallResult r = run(3, 1);
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(r.error_id, "probe:deliberate");
  EXPECT_EQ(r.error_text, "probe: failed on purpose with 42");
  EXPECT_EQ(r.scratch_left, 1u) << "the host frees what an aborted call held";
  // This compares with zero and not with an earlier count, so it relies on no other scratch being
  // held in the process at this point.
  EXPECT_EQ(mexhost::live_scratch(), 0u);

  CallResult plain = run(4, 1);
  ASSERT_TRUE(plain.failed);
  // An error raised without an identifier reports an empty one, which tells it from the identified
  // errors above.
  EXPECT_EQ(plain.error_id, "");
  EXPECT_EQ(plain.error_text, "plain message");

  // Percent signs in the finished message must come through as they are; using that text as a
  // format again would read arguments that don't exist.
  CallResult pct = run(8, 1);
  EXPECT_EQ(pct.error_text, "probe: 100% sure, %d%n") << "the text is never reformatted";
}

TEST(HostCalls, FailedScratchBecomesAnError) {
  CallOptions second_fails;
  // Requests are counted from zero, so 1 fails the second. The first block is already held by
  // then, and the live count below shows that it is released on the error path.
  second_fails.fail_calloc = 1;
  CallResult r = run(6, 1, nullptr, second_fails);
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(r.error_id, "probe:outOfMemory");
  EXPECT_EQ(r.error_text, "probe: no memory for second block");
  EXPECT_EQ(mexhost::live_scratch(), 0u);
}

TEST(HostCalls, UnfilledScratchIsMarkedAndCountedWithTheRest) {
  // The marker is a NaN, which compares unequal even to itself, so only the bit pattern can
  // identify it.
  auto bits = [](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  CallResult r = run(9, 1);
  ASSERT_FALSE(r.failed) << r.error_text;
  const std::vector<double> seen = r.outputs[0].values();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(bits(seen[0]), 0u) << "mxCalloc's block is zero-filled";
  EXPECT_EQ(bits(seen[1]), 0x7FF4DEAD0000FEEDull) << "mxMalloc's block holds the host's marker";
  EXPECT_EQ(r.scratch_taken, 2u);
  EXPECT_EQ(r.scratch_left, 0u);

  // Both kinds count as one sequence of requests, and either may fail.
  struct Case {
    // The request that fails, from zero: 0 stops at the mxCalloc block, 1 at the mxMalloc block
    // while the zeroed one is already held.
    long failing;
    const char* text;
  } cases[] = {{0, "probe: no memory for zeroed block"}, {1, "probe: no memory for written block"}};
  for (const Case& c : cases) {
    CallOptions opt;
    opt.fail_calloc = c.failing;
    CallResult f = run(9, 1, nullptr, opt);
    ASSERT_TRUE(f.failed);
    EXPECT_EQ(f.error_id, "probe:outOfMemory");
    EXPECT_EQ(f.error_text, c.text);
  }
  EXPECT_EQ(mexhost::live_scratch(), 0u);
}

TEST(EntryChecks, ArgumentTable) {
  struct Case {
    const char* name;
    Array arg;
    const char* id;  // nullptr: accepted
    const char* text;
  };
  // Each shape case breaks one rule: 4x1 has enough elements but too many rows, 3x1 has allowed
  // rows but only three elements. The accepted 2x2 sits on both lower limits. The two-character
  // text is also too short, yet it must be reported by class, so the class check has to come
  // before the shape checks.
  Case cases[] = {
      {"accepted", Array::matrix(2, 2), nullptr, ""},
      {"single", Array::of_class(mxSINGLE_CLASS, {2, 2}), "probe:notRealDouble",
       "probe: second must be a real full double array, got single"},
      {"complex", Array::complex({2, 2}), "probe:notRealDouble",
       "probe: second must be a real full double array, got a complex double array"},
      {"sparse", Array::sparse(2, 2), "probe:notRealDouble",
       "probe: second must be a real full double array, got a sparse double array"},
      {"int32", Array::of_class(mxINT32_CLASS, {2, 2}), "probe:notRealDouble",
       "probe: second must be a real full double array, got int32"},
      {"uint8", Array::of_class(mxUINT8_CLASS, {2, 2}), "probe:notRealDouble",
       "probe: second must be a real full double array, got uint8"},
      {"logical", Array::of_class(mxLOGICAL_CLASS, {2, 2}), "probe:notRealDouble",
       "probe: second must be a real full double array, got logical"},
      {"text", Array::string("ab"), "probe:notRealDouble",
       "probe: second must be a real full double array, got char"},
      {"struct", Array::structure({{"f", Array::scalar(1)}}), "probe:notRealDouble",
       "probe: second must be a real full double array, got struct"},
      {"rows", Array::matrix(4, 1), "probe:badRows", "probe: second must have 2 to 3 rows, got 4"},
      {"elements", Array::matrix(3, 1), "probe:tooFewElements",
       "probe: second must have at least 4 elements, got 3"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallResult r = run(5, 0, &c.arg);
    EXPECT_EQ(r.failed, c.id != nullptr);
    if (c.id) {
      EXPECT_EQ(r.error_id, c.id);
      EXPECT_EQ(r.error_text, c.text);
    }
  }
  // Without arguments there is no behaviour number either, so the plug-in must check nrhs before
  // it reads the first input.
  CallResult none = probe().call(1, std::vector<const mxArray*>{});
  EXPECT_EQ(none.error_id, "probe:nrhs");
  EXPECT_EQ(none.error_text, "probe: expected 1 input arguments, got 0");
}

TEST(HostPlugins, LoadsEntryAndVersion) {
  EXPECT_STREQ(probe().version(), "probe 1");
  // A library that can't be loaded throws from the constructor; it does not become a failed call
  // result.
  EXPECT_THROW(Plugin("/nonexistent/plugin.so"), std::runtime_error);
}

// The list's indices are checked and converted in blocks on the workers:
// the element named is the first bad one whichever block finds it first,
// and the conversion is the same for every thread count.
TEST(EntryChecks, IndicesCheckedAndConvertedInBlocksForAnyThreadCount) {
  // Five full blocks and a short sixth of 123 elements, so the uneven tail is covered as well.
  // Valid entries run from 1 to 9.
  const std::size_t K = observations::kListBlock, n = 5 * K + 123, count = 9;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    // Positions from zero with the values put there: below 1, above 9, fractional, NaN, and 1e300,
    // which no integer type could hold. The expected answer n means that nothing is wrong.
    std::vector<std::pair<std::size_t, double>> bad;
    std::size_t first;
  } cases[] = {
      {"all good", {}, n},
      {"bad in two blocks, the later one first in the list",
       {{3 * K + 5, 0.0}, {K + 7, 2.5}},
       K + 7},
      {"two in one block", {{2 * K + 9, 10.0}, {2 * K + 8, nan}}, 2 * K + 8},
      {"the very first", {{0, -1.0}, {4 * K, 0.0}}, 0},
      {"the very last", {{n - 1, 1e300}}, n - 1},
      {"a block's last and the next one's first", {{2 * K, 0.0}, {2 * K - 1, 0.5}}, 2 * K - 1},
  };
  for (const Case& c : cases) {
    std::vector<double> v(n);
    // As 7 and 9 share no factor, the values run through all of 1 to 9 (1, 8, 6, 4, ...), so both
    // ends of the range occur among the good entries.
    for (std::size_t k = 0; k < n; ++k) v[k] = static_cast<double>(1 + (k * 7) % count);
    for (const auto& [at, x] : c.bad) v[at] = x;
    // One thread, fewer threads than the six blocks, and more threads than blocks.
    for (int threads : {1, 3, 8})
      EXPECT_EQ(entry::first_bad_index(v.data(), n, count, threads), c.first)
          << c.name << ", " << threads << " threads";
  }

  std::vector<double> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = static_cast<double>(1 + (k * 7) % count);
  const Array a = Array::doubles({1, n}, v);
  for (int threads : {1, 3, 8}) {
    // Filled with a value that no valid entry converts to, since results lie between 0 and 8, so
    // an element the workers skip shows up.
    std::vector<observations::Index> out(n, 0xFFFFFFFFu);
    // The conversion goes from one-based doubles to zero-based indices: element 1 holds 8.0 and
    // must come out as 7.
    entry::to_indices(a.get(), n, out.data(), threads);
    for (std::size_t k = 0; k < n; ++k)
      ASSERT_EQ(out[k], (k * 7) % count) << "element " << k << ", " << threads << " threads";
  }
}
