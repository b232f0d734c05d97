// How lm_schur meets its host: every malformed call refused before anything
// is created, the trailing side and options, the result slots it is given,
// and scratch that cannot be had.
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>

using namespace schurtest;

namespace {

// Three cameras of seven parameters, four points, four observations: the
// blocks of a seeded scene, the list fixed.
Scene small_scene() {
  // The numbers give d = 7, 3 cameras and 4 points, as the sizes expected in kMalformed's texts
  // confirm. Blocks, right-hand sides and lists must agree in size, so once the observations are
  // fixed at 4, the lists and W are set to match.
  Scene s = make_scene({7, 3, 4, 2, 5});
  s.nobs = 4;
  // Zero-based indices, paired by position: camera 0 sees points 0 and 1, camera 1 sees points 0
  // and 2. Camera 2 and point 3 have no observation, yet they still count in the sizes, which come
  // from the columns of eA and eB.
  s.cam = {0, 1, 0, 1};
  s.pt = {0, 0, 1, 2};
  // W needs d x 3 values per observation, here 3 * 7 * 4 = 84. The 0.25 goes only into elements
  // that resize adds; values already there within the new length stay as seeded.
  s.W.resize(3 * 7 * s.nobs, 0.25);
  return s;
}

// One well-formed call and the arrays behind it. The order of the members matters: a is built from
// s, so s must come first. args() hands out raw pointers into a, which are good only while this
// object lives and a's arrays are not replaced.
struct Call {
  Scene s = small_scene();
  Scene::Args a = s.args();
  Array spare;
  std::vector<const mxArray*> args() const { return a.list(); }
};

// One way to spoil a good call, with the refusal it must give. The spoil function may change the
// arrays held by the call, the pointer list and the number of results asked for, so a case can
// alter the argument count or order as well as a value.
struct Malformed {
  const char* name;
  std::function<void(Call&, std::vector<const mxArray*>&, int&)> spoil;
  const char* id;
  const char* text;  // the whole text, or "" when only the identifier matters
};

// Replaces argument i with a new array kept alive by the call.
auto with(int i, std::function<Array(const Call&)> make) {
  // Both captures are copies because the function returned is stored in the table and runs long
  // after with() has ended. The array is moved into spare before its pointer is taken, so the list
  // never points at a temporary. The plain list has 7 entries: index 2 replaces W, while index 7
  // is past the end and is appended as an eighth argument.
  return [i, make](Call& c, std::vector<const mxArray*>& a, int&) {
    c.spare = make(c);
    if (static_cast<std::size_t>(i) < a.size())
      a[i] = c.spare.get();
    else
      a.push_back(c.spare.get());
  };
}

// Replaces argument i with a zero double array of the given dimensions.
auto zeros(int i, std::vector<std::size_t> dims) {
  // Only the shape is under test in these cases, so the values can stay zero. The dimensions are
  // captured by copy for the same reason as in with().
  return with(i, [dims](const Call&) { return Array::doubles(dims); });
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each case breaks one rule and keeps the rest valid where it can, so the identifier shows which
// check fired. Ustar as 49 x 3 still has 7 * 7 * 3 = 147 elements and W as 7 x 12 still has 84, so
// a count alone would let them pass. The expected lengths follow from small_scene: one camera
// short gives 7 * 7 * 2 = 98 against 147, and one point over gives 3 * 3 * 5 = 45 against 36.
const Malformed kMalformed[] = {
    {"six arguments", [](Call&, auto& a, int&) { a.pop_back(); }, "lm_schur:nrhs",
     "lm_schur: expected 7 to 9 input arguments, got 6"},
    {"ten arguments", [](Call& c, auto& a, int&) {
       // The same array is appended three times, taking the list from 7 to 10. Sharing it works
       // because the list only borrows pointers, and spare can own just one array.
       c.spare = Array::scalar(1);
       for (int t = 0; t < 3; ++t) a.push_back(c.spare.get()); },
     "lm_schur:nrhs", "lm_schur: expected 7 to 9 input arguments, got 10"},
    {"five results", [](Call&, auto&, int& nlhs) { nlhs = 5; }, "lm_schur:nlhs",
     "lm_schur: at most 4 output arguments, got 5"},
    {"single W", with(2, [](const Call&) { return Array::of_class(mxSINGLE_CLASS, {7, 3, 4}); }),
     "lm_schur:notRealDouble", "lm_schur: W must be a real full double array, got single"},
    {"complex eA", with(3, [](const Call&) { return Array::complex({7, 3}); }),
     "lm_schur:notRealDouble",
     "lm_schur: eA must be a real full double array, got a complex double array"},
    {"sparse Ustar", with(0, [](const Call&) { return Array::sparse(7, 21); }),
     "lm_schur:notRealDouble",
     "lm_schur: Ustar must be a real full double array, got a sparse double array"},
    {"logical pt", with(6, [](const Call&) { return Array::of_class(mxLOGICAL_CLASS, {4, 1}); }),
     "lm_schur:notRealDouble", "lm_schur: pt must be a real full double array, got logical"},
    {"W of 5 rows", zeros(2, {5, 3, 4}),
     "lm_schur:badRows", "lm_schur: W must have 6 to 10 rows, got 5"},
    {"W of 11 rows", zeros(2, {11, 3, 4}),
     "lm_schur:badRows", "lm_schur: W must have 6 to 10 rows, got 11"},
    {"W of 4 columns", zeros(2, {7, 4, 4}),
     "lm_schur:badShape", "lm_schur: W must be 7 x 3 x nobs, got 7 x 4 x 4"},
    {"W of four dimensions", zeros(2, {7, 3, 4, 2}),
     "lm_schur:badShape", "lm_schur: W must be 7 x 3 x nobs, got 7 x 3 x 4 x 2"},
    {"W flattened", zeros(2, {7, 12}),
     "lm_schur:badShape", "lm_schur: W must be 7 x 3 x nobs, got 7 x 12"},
    {"eA of other rows", zeros(3, {6, 3}),
     "lm_schur:badRows", "lm_schur: eA must have 7 rows (the rows of W), got 6"},
    {"eB of 2 rows", zeros(4, {2, 4}),
     "lm_schur:badRows", "lm_schur: eB must have 3 rows, got 2"},
    {"Ustar of other rows", zeros(0, {49, 3}),
     "lm_schur:badRows", "lm_schur: Ustar must have 7 rows (the rows of W), got 49"},
    {"Vstar as 9 x npts", zeros(1, {9, 4}),
     "lm_schur:badRows", "lm_schur: Vstar must have 3 rows, got 9"},
    {"Ustar one camera short", zeros(0, {7, 7, 2}),
     "lm_schur:lengthMismatch",
     "lm_schur: Ustar must have 147 elements (d x d x ncams, ncams the columns of eA), got 98"},
    {"Vstar one point over", zeros(1, {3, 3, 5}),
     "lm_schur:lengthMismatch",
     "lm_schur: Vstar must have 36 elements (3 x 3 x npts, npts the columns of eB), got 45"},
    {"cam one short", zeros(5, {1, 3}),
     "lm_schur:lengthMismatch",
     "lm_schur: cam must have 4 elements (one per observation: the last dimension of W), got 3"},
    {"pt one over", zeros(6, {5, 1}),
     "lm_schur:lengthMismatch",
     "lm_schur: pt must have 4 elements (one per observation: the last dimension of W), got 5"},
    {"cam as a matrix", with(5, [](const Call&) { return Array::matrix(2, 2, {1, 1, 1, 1}); }),
     "lm_schur:lengthMismatch", "lm_schur: cam must be a row or column vector"},
    {"cam 0", with(5, [](const Call&) { return Array::matrix(1, 4, {1, 0, 1, 1}); }),
     "lm_schur:badIndex",
     "lm_schur: cam(2) must be a whole number from 1 to 3 (cameras: the columns of eA), got 0"},
    {"cam past the cameras", with(5, [](const Call&) { return Array::matrix(1, 4, {1, 1, 1, 4}); }),
     "lm_schur:badIndex",
     "lm_schur: cam(4) must be a whole number from 1 to 3 (cameras: the columns of eA), got 4"},
    {"pt not whole", with(6, [](const Call&) { return Array::matrix(1, 4, {1.5, 1, 1, 1}); }),
     "lm_schur:badIndex",
     "lm_schur: pt(1) must be a whole number from 1 to 4 (points: the columns of eB), got 1.5"},
    {"pt NaN", with(6, [](const Call&) { return Array::matrix(1, 4, {1, 1, kNaN, 1}); }),
     "lm_schur:badIndex", ""},
    {"pt Inf", with(6, [](const Call&) {
       return Array::matrix(1, 4, {1, 1, 1, std::numeric_limits<double>::infinity()}); }),
     "lm_schur:badIndex", ""},
    {"side misspelt", with(7, [](const Call&) { return Array::string("point"); }),
     "lm_schur:badSide", "lm_schur: the side to eliminate must be 'points' or 'cameras', got 'point'"},
    {"side in capitals", with(7, [](const Call&) { return Array::string("Cameras"); }),
     "lm_schur:badSide", ""},
    {"a number where the side goes, before options", [](Call& c, auto& a, int&) {
       // Two extra arrays are needed and spare holds one, so the other is kept in c.a.side. With
       // nine arguments the eighth must be the side; a lone number in that place is reported as
       // bad options instead, as the next case shows.
       c.spare = Array::structure({{"threads", Array::scalar(2)}});
       c.a.side = Array::scalar(1);
       a.push_back(c.a.side.get());
       a.push_back(c.spare.get()); },
     "lm_schur:badSide", ""},
    {"options not a struct", with(7, [](const Call&) { return Array::scalar(2); }),
     "lm_schur:badOptions", ""},
    {"options with an unknown field", with(7, [](const Call&) {
       return Array::structure({{"thread", Array::scalar(2)}}); }),
     "lm_schur:unknownOption", ""},
    {"zero threads", with(7, [](const Call&) {
       return Array::structure({{"threads", Array::scalar(0)}}); }),
     "lm_schur:badOption", ""},
    {"weights of another length", with(7, [](const Call&) {
       // Three weights against the four observations of small_scene.
       return Array::structure({{"weights", Array::matrix(1, 3, {1, 1, 1})}}); }),
     "lm_schur:badOption", ""},
    {"options before the side", [](Call& c, auto& a, int&) {
       // Both arrays would be accepted in the other order, so the order alone is what gets
       // refused.
       c.spare = Array::structure({{"threads", Array::scalar(2)}});
       c.a.side = Array::string("cameras");
       a.push_back(c.spare.get());
       a.push_back(c.a.side.get()); },
     "lm_schur:badSide", ""},
};

// Each is refused with its identifier and text before anything is taken or
// created; no slot is filled and the host is left as it was.
TEST(MalformedCalls, EachRefusedBeforeAnythingIsCreated) {
  for (const Malformed& m : kMalformed) {
    SCOPED_TRACE(m.name);
    // Counted before any argument exists. The inner scope destroys the arguments and the result
    // before the counts are compared again, so a difference at the end is a leak.
    const std::size_t arrays_before = mexhost::live_arrays();
    const std::size_t scratch_before = mexhost::live_scratch();
    {
      // Built anew for each case, since spoil changes it and damage must not carry over to the
      // next.
      Call c;
      std::vector<const mxArray*> args = c.args();
      int nlhs = 4;
      m.spoil(c, args, nlhs);
      // Counted after spoil, which may itself create arrays. The count must be the same right
      // after the call, while the arguments are still alive, so an array made and left behind by a
      // refused call shows up here.
      const std::size_t arrays_with_arguments = mexhost::live_arrays();
      const CallResult r = lm_schur().call(nlhs, args);
      ASSERT_TRUE(r.failed);
      EXPECT_EQ(r.error_id, m.id);
      if (*m.text) {
        EXPECT_EQ(r.error_text, m.text);
      }
      EXPECT_EQ(r.scratch_taken, 0u);
      EXPECT_FALSE(r.wrote_past_slots);
      EXPECT_EQ(r.bad_releases, 0u);
      for (const Array& o : r.outputs) EXPECT_FALSE(o) << "a refused call returns nothing";
      EXPECT_EQ(mexhost::live_arrays(), arrays_with_arguments);
    }
    EXPECT_EQ(mexhost::live_arrays(), arrays_before);
    EXPECT_EQ(mexhost::live_scratch(), scratch_before);
  }
}

// Compares the first slots results bit for bit, so 0.0 and -0.0 differ while NaNs of equal bits
// match. Both calls must have filled at least that many slots.
bool same_results(const CallResult& a, const CallResult& b, std::size_t slots) {
  for (std::size_t k = 0; k < slots; ++k) {
    if (k == kS) {
      const Array::Sparse x = a.outputs[k].sparse_parts(), y = b.outputs[k].sparse_parts();
      // The sizes are compared before memcmp, and || stops at the first difference, so memcmp
      // never reads past the shorter array. The dense branch relies on its dims test in the same
      // way.
      if (x.jc != y.jc || x.ir != y.ir || x.pr.size() != y.pr.size() ||
          std::memcmp(x.pr.data(), y.pr.data(), x.pr.size() * sizeof(double)) != 0)
        return false;
    } else if (k == kOk) {
      if (a.outputs[k].logical_value() != b.outputs[k].logical_value()) return false;
    } else {
      const std::vector<double> x = a.outputs[k].values(), y = b.outputs[k].values();
      if (a.outputs[k].dims() != b.outputs[k].dims() ||
          std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) != 0)
        return false;
    }
  }
  return true;
}

// The unspoiled call works, with the side named, the options alone, or both;
// 'points' names the default.
TEST(TrailingArguments, SideAndOptionsInEveryAllowedForm) {
  // The first call passes the seven arguments with nothing trailing and is the reference for the
  // other forms.
  Call c;
  const CallResult plain = lm_schur().call(4, c.args());
  ASSERT_FALSE(plain.failed) << plain.error_text;
  const CallResult named = call(c.s.args("points"));
  const CallResult options = call(c.s.args("", 2));
  const CallResult both = call(c.s.args("points", 3));
  for (const CallResult* r : {&named, &options, &both}) {
    ASSERT_FALSE(r->failed) << r->error_text;
    EXPECT_TRUE(same_results(plain, *r, 4));
  }
  const CallResult other = call(c.s.args("cameras", 2));
  ASSERT_FALSE(other.failed) << other.error_text;
  // Eliminating the cameras leaves the points, so S has 3 * 4 = 12 rows and the inverses are one 7
  // x 7 block per camera. This shows that the side was obeyed and not merely accepted.
  EXPECT_EQ(other.outputs[kS].sparse_parts().m, 3 * c.s.npts);
  EXPECT_EQ(other.outputs[kInverse].dims(), (std::vector<std::size_t>{7, 7, c.s.ncams}));
}

// A host gives max(nlhs, 1) slots. Those hold exactly what a four-slot call
// returns there; nothing is stored past them, nothing is left behind.
TEST(ResultSlots, OnlyTheSlotsGivenHoldTheFullCallsResults) {
  const Scene s = make_scene({6, 5, 12, 3, 7});
  for (const char* side : {"points", "cameras"}) {
    SCOPED_TRACE(side);
    const CallResult full = call(s.args(side));
    ASSERT_FALSE(full.failed) << full.error_text;
    for (int nlhs = 0; nlhs <= 4; ++nlhs) {
      SCOPED_TRACE(nlhs);
      // Taken while full is alive, so its arrays are part of the baseline and only those of the
      // call below can change the count.
      const std::size_t arrays_before = mexhost::live_arrays();
      {
        const CallResult r = call(s.args(side), nlhs);
        ASSERT_FALSE(r.failed) << r.error_text;
        // Asking for 0 results still gives one slot, so nlhs 0 and 1 both expect one output, and 4
        // expects four.
        const std::size_t slots = static_cast<std::size_t>(nlhs < 1 ? 1 : nlhs);
        // Fatal on a mismatch, because same_results indexes the outputs up to slots.
        ASSERT_EQ(r.outputs.size(), slots);
        for (const Array& o : r.outputs) EXPECT_TRUE(o);
        EXPECT_FALSE(r.wrote_past_slots);
        EXPECT_EQ(r.scratch_left, 0u);
        EXPECT_EQ(r.arrays_left, 0u);
        EXPECT_EQ(r.bad_releases, 0u);
        EXPECT_TRUE(same_results(full, r, slots));
      }
      EXPECT_EQ(mexhost::live_arrays(), arrays_before);
    }
  }
}

// Every scratch request may fail: one clean host error, nothing returned,
// and the host gets back everything the call took.
TEST(Scratch, EveryRefusedRequestIsOneCleanError) {
  const Scene s = make_scene({7, 6, 15, 3, 9});
  for (const char* side : {"points", "cameras"}) {
    SCOPED_TRACE(side);
    // An undisturbed run counts the scratch requests, which sets how many failures the loop below
    // must try.
    const CallResult full = call(s.args(side));
    ASSERT_FALSE(full.failed);
    // With a count of zero the loop would run no case and the test would pass without checking
    // anything.
    ASSERT_GE(full.scratch_taken, 5u) << "orders, coupling, offsets, markers, neighbours";
    for (std::size_t nth = 0; nth < full.scratch_taken; ++nth) {
      SCOPED_TRACE(nth);
      const std::size_t arrays_before = mexhost::live_arrays();
      const std::size_t scratch_before = mexhost::live_scratch();
      {
        CallOptions opt;
        // Counted from zero: nth = 0 refuses the first request. The refused request is counted as
        // taken, so nth = 3 must end with scratch_taken at 4, three granted and one refused.
        opt.fail_calloc = static_cast<long>(nth);
        const CallResult r = call(s.args(side), 4, opt);
        ASSERT_TRUE(r.failed);
        EXPECT_EQ(r.error_id, "lm_schur:outOfMemory");
        EXPECT_EQ(r.scratch_taken, nth + 1) << "no request after the refused one";
        for (const Array& o : r.outputs) EXPECT_FALSE(o);
      }
      // Checked once the result is destroyed. For a later nth this covers the requests granted
      // before the refusal, which must have been given back although the call ended in an error.
      EXPECT_EQ(mexhost::live_arrays(), arrays_before);
      EXPECT_EQ(mexhost::live_scratch(), scratch_before);
    }
  }
}

}  // namespace
