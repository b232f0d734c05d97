// The marker of the older host interface: a host of that interface calls an
// exported mexVersion to learn the plug-in's kind. Only stepfit is built for
// such a host; the bundle plug-ins, dense and list, must not claim to be.
#include <embedded_host.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BuildMarkers, OlderInterfaceVersionOnlyWhereBuiltForIt) {
  struct Case {
    const char* path;
    const char* version;  // nullptr: no mexVersion exported
  } cases[] = {
      {STEPFIT_PLUGIN, "MATLAB R11 native"},
      {LM_LINEARIZE_PLUGIN, nullptr},
      {LM_UPDATE_PLUGIN, nullptr},
      {LM_LINEARIZE_OBS_PLUGIN, nullptr},
      {LM_SCHUR_PLUGIN, nullptr},
      {LM_UPDATE_OBS_PLUGIN, nullptr},
      {LM_REDUCE_PLUGIN, nullptr},
      {LM_STEP_PLUGIN, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const mexhost::Plugin plugin(c.path);
    if (c.version) {
      ASSERT_NE(plugin.version(), nullptr);
      EXPECT_EQ(std::string(plugin.version()), c.version);
    } else {
      EXPECT_EQ(plugin.version(), nullptr);
    }
  }
}

}  // namespace
