// The web engine's switches reach it whether or not the environment names switches of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/engine_switches.h"

using namespace pliantora::host;

TEST(EngineSwitches, LetWebGlRunOnSoftwareRendering) {
  std::vector<std::string> s = engine_switches();
  EXPECT_NE(std::find(s.begin(), s.end(), "--ignore-gpu-blocklist"), s.end());
}

TEST(EngineSwitches, GoBehindTheMarkerWhileTheVariableIsUnset) {
  EngineStart start = engine_start("pliantora", nullptr);
  std::vector<std::string> want = {"pliantora", "--webEngineArgs"};
  for (const std::string& s : engine_switches()) want.push_back(s);
  EXPECT_EQ(start.arguments, want);
  EXPECT_FALSE(start.variable.has_value());
}

// The engine then reads the variable alone: ours join it, the user's stay, the arguments carry
// the program's name only (no marker, which the engine would warn about).
TEST(EngineSwitches, JoinTheVariableWhenItIsSet) {
  std::string ours;
  for (const std::string& s : engine_switches()) ours += (ours.empty() ? "" : " ") + s;
  struct Case {
    const char* value;
    std::string want;
  };
  for (const Case& c : {Case{"--disable-gpu", "--disable-gpu " + ours}, Case{"", ours},
                        Case{"--a \"--b c\"", "--a \"--b c\" " + ours}}) {
    EngineStart start = engine_start("pliantora", c.value);
    EXPECT_EQ(start.arguments, std::vector<std::string>{"pliantora"}) << c.value;
    EXPECT_EQ(start.variable, c.want) << c.value;
  }
}
