// How lm_linearize meets its host: malformed calls, sizes that cannot be
// created, scratch that cannot be had, and the result slots it is given.
#include <embedded_host.h>
#include <gtest/gtest.h>

#include <entry/entry.h>
#include <linearize/result_sizes.h>

#include "model.h"
#include "support.h"

#include <functional>
#include <string>
#include <vector>

using namespace lmtest;
using model::Scene;

namespace {

// Two cameras of six parameters, three points: every argument well formed.
struct Call {
  Array calib = Array::matrix(4, 2, {800, 800, 320, 240, 700, 700, 320, 240});
  Array cameras = Array::matrix(6, 2, {0.1, 0, 0, 0, 0, 5, 0, 0.2, 0, 0.5, 0, 6});
  Array points = Array::matrix(3, 3, {0, 0, 0, 0.5, 0.5, 0.5, -0.5, 0.2, 1});
  Array measured = Array::doubles({2, 3, 2});
  Array visible = Array::matrix(3, 2, {1, 1, 1, 1, 0, 1});
  Array spare = Array::scalar(0);
  std::vector<const mxArray*> args() const {
    return {calib.get(), cameras.get(), points.get(), measured.get(), visible.get()};
  }
};

struct Malformed {
  const char* name;
  std::function<void(Call&, std::vector<const mxArray*>&, int&)> spoil;
  const char* id;
  const char* text;  // the whole text of the error
};

const Malformed kMalformed[] = {
    {"four arguments", [](Call&, auto& a, int&) { a.pop_back(); },
     "lm_linearize:nrhs", "lm_linearize: expected 5 input arguments, got 4"},
    {"six arguments", [](Call& c, auto& a, int&) { a.push_back(c.spare.get()); },
     "lm_linearize:nrhs", "lm_linearize: expected 5 input arguments, got 6"},
    {"no arguments", [](Call&, auto& a, int&) { a.clear(); },
     "lm_linearize:nrhs", "lm_linearize: expected 5 input arguments, got 0"},
    {"ten results", [](Call&, auto&, int& nlhs) { nlhs = 10; },
     "lm_linearize:nlhs", "lm_linearize: at most 9 output arguments, got 10"},
    {"single calib", [](Call& c, auto& a, int&) {
       c.calib = Array::of_class(mxSINGLE_CLASS, {4, 2}); a[0] = c.calib.get(); },
     "lm_linearize:notRealDouble",
     "lm_linearize: calib must be a real full double array, got single"},
    {"complex cameras", [](Call& c, auto& a, int&) {
       c.cameras = Array::complex({6, 2}); a[1] = c.cameras.get(); },
     "lm_linearize:notRealDouble",
     "lm_linearize: cameras must be a real full double array, got a complex double array"},
    {"sparse points", [](Call& c, auto& a, int&) {
       c.points = Array::sparse(3, 3); a[2] = c.points.get(); },
     "lm_linearize:notRealDouble",
     "lm_linearize: points must be a real full double array, got a sparse double array"},
    {"int32 measured", [](Call& c, auto& a, int&) {
       c.measured = Array::of_class(mxINT32_CLASS, {2, 3, 2}); a[3] = c.measured.get(); },
     "lm_linearize:notRealDouble",
     "lm_linearize: measured must be a real full double array, got int32"},
    {"logical visible", [](Call& c, auto& a, int&) {
       c.visible = Array::of_class(mxLOGICAL_CLASS, {3, 2}); a[4] = c.visible.get(); },
     "lm_linearize:notRealDouble",
     "lm_linearize: visible must be a real full double array, got logical"},
    {"missing visible", [](Call&, auto& a, int&) { a[4] = nullptr; },
     "lm_linearize:notRealDouble", "lm_linearize: visible is missing"},
    {"calib of 3 rows", [](Call& c, auto& a, int&) {
       c.calib = Array::matrix(3, 2); a[0] = c.calib.get(); },
     "lm_linearize:badRows", "lm_linearize: calib must have 4 rows, got 3"},
    {"calib as one row of 8", [](Call& c, auto& a, int&) {
       c.calib = Array::matrix(1, 8); a[0] = c.calib.get(); },
     "lm_linearize:badRows", "lm_linearize: calib must have 4 rows, got 1"},
    {"cameras of 5 rows", [](Call& c, auto& a, int&) {
       c.cameras = Array::matrix(5, 2); a[1] = c.cameras.get(); },
     "lm_linearize:badRows", "lm_linearize: cameras must have 6 to 10 rows, got 5"},
    {"cameras of 11 rows", [](Call& c, auto& a, int&) {
       c.cameras = Array::matrix(11, 2); a[1] = c.cameras.get(); },
     "lm_linearize:badRows", "lm_linearize: cameras must have 6 to 10 rows, got 11"},
    {"empty cameras", [](Call& c, auto& a, int&) {
       c.cameras = Array::matrix(0, 0); a[1] = c.cameras.get(); },
     "lm_linearize:badRows", "lm_linearize: cameras must have 6 to 10 rows, got 0"},
    {"points of 2 rows", [](Call& c, auto& a, int&) {
       c.points = Array::matrix(2, 3); a[2] = c.points.get(); },
     "lm_linearize:badRows", "lm_linearize: points must have 3 rows, got 2"},
    {"points as 3 x 3 transposed to 9 x 1", [](Call& c, auto& a, int&) {
       c.points = Array::matrix(9, 1); a[2] = c.points.get(); },
     "lm_linearize:badRows", "lm_linearize: points must have 3 rows, got 9"},
    {"calib for one camera of two", [](Call& c, auto& a, int&) {
       c.calib = Array::matrix(4, 1, {800, 800, 320, 240}); a[0] = c.calib.get(); },
     "lm_linearize:tooFewColumns", "lm_linearize: calib must have at least 2 columns, got 1"},
    {"measured one short", [](Call& c, auto& a, int&) {
       c.measured = Array::matrix(11, 1); a[3] = c.measured.get(); },
     "lm_linearize:tooFewElements",
     "lm_linearize: measured must have at least 12 elements, got 11"},
    {"measured for one camera", [](Call& c, auto& a, int&) {
       c.measured = Array::matrix(2, 3); a[3] = c.measured.get(); },
     "lm_linearize:tooFewElements", "lm_linearize: measured must have at least 12 elements, got 6"},
    {"visible one short", [](Call& c, auto& a, int&) {
       c.visible = Array::matrix(5, 1); a[4] = c.visible.get(); },
     "lm_linearize:tooFewElements", "lm_linearize: visible must have at least 6 elements, got 5"},
    // More elements than the layout under other rows or blocks: they would
    // be read at the wrong stride (longer vectors are read in order).
    {"measured of 3 rows", [](Call& c, auto& a, int&) {
       c.measured = Array::doubles({3, 3, 2}); a[3] = c.measured.get(); },
     "lm_linearize:badRows", "lm_linearize: measured must have 2 rows, got 3"},
    {"measured of 4 points a camera", [](Call& c, auto& a, int&) {
       c.measured = Array::doubles({2, 4, 2}); a[3] = c.measured.get(); },
     "lm_linearize:badShape", "lm_linearize: measured must have 3 as dimension 2, got 2 x 4 x 2"},
    {"visible of 4 rows", [](Call& c, auto& a, int&) {
       c.visible = Array::matrix(4, 2); a[4] = c.visible.get(); },
     "lm_linearize:badRows", "lm_linearize: visible must have 3 rows, got 4"},
    {"empty visible", [](Call& c, auto& a, int&) {
       c.visible = Array::matrix(0, 0); a[4] = c.visible.get(); },
     "lm_linearize:tooFewElements", "lm_linearize: visible must have at least 6 elements, got 0"},
};

}  // namespace

// Each is refused with its identifier and text before anything is read,
// created or taken; no slot is filled and the host is left as it was.
TEST(MalformedCalls, EachRefusedWithItsIdentifierAndText) {
  for (const Malformed& m : kMalformed) {
    SCOPED_TRACE(m.name);
    const std::size_t arrays_before = mexhost::live_arrays();
    const std::size_t scratch_before = mexhost::live_scratch();
    {
      Call c;
      std::vector<const mxArray*> args = c.args();
      int nlhs = kResultCount;
      m.spoil(c, args, nlhs);
      const CallResult r = plugin().call(nlhs, args);
      ASSERT_TRUE(r.failed);
      EXPECT_EQ(r.error_id, m.id);
      EXPECT_EQ(r.error_text, m.text);
      EXPECT_EQ(r.scratch_taken, 0u);
      EXPECT_FALSE(r.wrote_past_slots);
      EXPECT_EQ(r.bad_releases, 0u);
      for (const Array& o : r.outputs) EXPECT_FALSE(o) << "a refused call returns nothing";
    }
    EXPECT_EQ(mexhost::live_arrays(), arrays_before);
    EXPECT_EQ(mexhost::live_scratch(), scratch_before);
  }
}

// The well-formed call the table spoils really is well formed.
TEST(MalformedCalls, TheUnspoiledCallSucceeds) {
  Call c;
  expect_clean_success(plugin().call(kResultCount, c.args()), kResultCount);
}

// No argument a host could hold makes a result size overflow, so the rule is
// driven with the counts themselves: each result is checked, in creation
// order, and a size exactly at the limit still passes.
TEST(ResultSizes, EveryResultSizeIsChecked) {
  const std::size_t K = entry::kMaxElements;
  struct Case {
    const char* name;
    linearize::ProblemSize n;
    const char* text;  // "" = fits
  } cases[] = {
      {"X", {1u << 30, 1u << 30, 6},
       "lm_linearize: the size of X (2 x 1073741824 x 1073741824) does not fit this host"},
      {"A, with X fitting", {1, K / 12 + 1, 6},
       "lm_linearize: the size of A (2 x 6 x 96076792050570582 x 1) does not fit this host"},
      {"U, with every pair block fitting", {K / 50, 1, 10},
       "lm_linearize: the size of U (10 x 10 x 23058430092136939) does not fit this host"},
      {"V, with no camera at all", {0, K / 8, 6},
       "lm_linearize: the size of V (3 x 3 x 144115188075855871) does not fit this host"},
      {"W at the limit", {1, K / 30, 10}, ""},
      {"W one past the limit", {1, K / 30 + 1, 10},
       "lm_linearize: the size of W (10 x 3 x 38430716820228233 x 1) does not fit this host"},
  };
  const entry::Checker check("lm_linearize");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.text == '\0') {
      EXPECT_NO_THROW(linearize::check_result_sizes(check, c.n));
      continue;
    }
    try {
      linearize::check_result_sizes(check, c.n);
      ADD_FAILURE() << "no error";
    } catch (const mexhost::HostError& e) {
      EXPECT_EQ(e.identifier, "lm_linearize:sizeOverflow");
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

// The table is the first scratch block, then one record per camera. Failing
// any of them is an error and the call returns nothing; the host releases
// what the call had taken.
TEST(Scratch, UnavailableScratchIsAnErrorAndReturnsNothing) {
  const Scene s = random_scene(2, 6, false, 3, 4);
  struct Case {
    long nth;
    const char* text;
  } cases[] = {{0, "lm_linearize: no memory for the calibration table"},
               {1, "lm_linearize: no memory for a calibration record"},
               {3, "lm_linearize: no memory for a calibration record"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    const std::size_t arrays_before = mexhost::live_arrays();
    const std::size_t scratch_before = mexhost::live_scratch();
    {
      CallOptions opt;
      opt.fail_calloc = c.nth;
      const CallResult r = call(s, kResultCount, opt);
      ASSERT_TRUE(r.failed);
      EXPECT_EQ(r.error_id, "lm_linearize:outOfMemory");
      EXPECT_EQ(r.error_text, c.text);
      EXPECT_EQ(r.scratch_taken, static_cast<std::size_t>(c.nth) + 1)
          << "no request after the failed one";
      EXPECT_FALSE(r.wrote_past_slots);
      for (const Array& o : r.outputs) EXPECT_FALSE(o);
    }
    EXPECT_EQ(mexhost::live_arrays(), arrays_before);
    EXPECT_EQ(mexhost::live_scratch(), scratch_before);
  }
}

// A host gives max(nlhs, 1) slots. Those hold exactly what a nine-slot call
// returns there; nothing is stored past them, the results not asked for are
// released by the plug-in, and so is all scratch.
TEST(ResultSlots, OnlyTheSlotsGivenHoldExactlyTheFullCallsResults) {
  const Scene s = random_scene(4, 9, true, 3, 5);
  const CallResult full = call(s);
  expect_clean_success(full, kResultCount);
  if (HasFatalFailure()) return;
  for (int nlhs : {0, 1, 4, 9}) {
    SCOPED_TRACE(nlhs);
    const std::size_t arrays_before = mexhost::live_arrays();
    {
      const CallResult r = call(s, nlhs);
      expect_clean_success(r, nlhs);  // slots, nothing past them, no arrays or scratch left
      if (HasFatalFailure()) return;
      EXPECT_EQ(r.scratch_taken, s.ncams + 1);
      for (std::size_t k = 0; k < r.outputs.size(); ++k) {
        EXPECT_EQ(r.outputs[k].dims(), full.outputs[k].dims()) << kResultName[k];
        EXPECT_TRUE(SameBits(kResultName[k], full.outputs[k].values(), r.outputs[k].values(),
                             NaNs::kSameBits));
      }
    }
    EXPECT_EQ(mexhost::live_arrays(), arrays_before) << "nothing outlives the returned results";
  }
}
