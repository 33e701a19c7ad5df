// The texts of tests/fixtures/two-readers, which the page's project reader judges alike: the save
// check takes exactly those the page opens.
#include <gtest/gtest.h>

#include "lib/commands/save_project_atomic.h"
#include "test_support.h"

using namespace pliantora;
using namespace pliantora::testing;

namespace {

// Runs each case in cases.json through save_project_file and compares the verdict with the case's
// `accepted` flag. The cases share one target path, so an accepted text must replace whatever an
// earlier case left there.
const std::string kFolder = std::string(PLIANTORA_SOURCE_DIR) + "/tests/fixtures/two-readers/";

TEST(TwoReaders, SaveTakesExactlyTheTextsThePageOpens) {
  auto manifest = read_json(read_bytes(kFolder + "cases.json"));
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  ASSERT_GE(manifest.value().size(), 10u);

  ScratchDir dir;
  FixedClock clock{1'734'160'000'000'000'000ull};
  CommandEnv env;
  env.clock = &clock;
  auto scope = std::make_shared<FileScope>();
  std::string target = dir / "two-readers.pliantora";
  scope->allow_write(target);
  env.scope = scope;

  for (const Json& c : manifest.value()) {
    std::string file = c.at("file").get<std::string>();
    std::string text = read_bytes(kFolder + file);
    // read_bytes gives an empty string for a file it cannot open, so a wrong name stops here and
    // is not counted as a refused text.
    ASSERT_FALSE(text.empty()) << file;
    auto saved = save_project_file(target, text, env);
    EXPECT_EQ(saved.ok(), c.at("accepted").get<bool>()) << file << ": " << (saved.ok() ? "saved" : saved.error());
    if (saved.ok()) EXPECT_EQ(read_bytes(target), text) << file;
  }
}

}  // namespace
