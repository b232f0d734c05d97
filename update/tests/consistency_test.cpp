// lm_update against lm_linearize: the re-projection of lm_update is, bit for
// bit, the X that lm_linearize returns at the updated estimate.
#include "update_support.h"

#include <embedded_host.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using mexhost::Array;
using mexhost::CallResult;
using mexhost::Plugin;

// Each round feeds the cameras and points that lm_update returns back into lm_linearize together
// with the same calibration, measurements and visibility, so the estimate is the only input that
// moves.
TEST(UpdateConsistency, LinearizeAtTheNewEstimateReturnsXNew) {
  const Plugin lm_update(LM_UPDATE_PLUGIN);
  const Plugin lm_linearize(LM_LINEARIZE_PLUGIN);
  // From the six pose parameters alone up to four more per camera.
  for (std::size_t d = 6; d <= 10; ++d) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE("d = " + std::to_string(d) + ", seed " + std::to_string(seed));
      // For d = 7 and seed 2 the arguments are 7002, 7, 6 and 2, so both the random stream and the
      // problem size change from round to round.
      const updtest::Scene s = updtest::random_scene(1000 * d + seed, d, 4 + seed, seed);
      CallResult up = lm_update.call(4, s.args());
      ASSERT_FALSE(up.failed) << up.error_text;
      const Array& cameras_new = up.outputs[1];
      const Array& points_new = up.outputs[2];
      const Array& X_new = up.outputs[3];

      CallResult lin = lm_linearize.call(1, {&s.calib, &cameras_new, &points_new, &s.measured, &s.visible});
      ASSERT_FALSE(lin.failed) << lin.error_text;
      ASSERT_EQ(lin.outputs.size(), 1u);
      EXPECT_EQ(lin.outputs[0].dims(), X_new.dims());
      EXPECT_TRUE(updtest::SameBits("X", lin.outputs[0].values(), X_new.values()));
    }
  }
}
