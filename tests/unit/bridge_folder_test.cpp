// The bridge folder: where it lies, the five scripts kept current, the program's path file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fcntl.h>

#include <future>
#include <thread>

#include "bridge/bridge_folder.h"
#include "bridge/bridge_scripts.h"
#include "bridge_support.h"
#include "platform/env.h"

using namespace pliantora;
using namespace pliantora::testing;

namespace {

// Checks the bridge folder against the real file system. The folder tests point the environment at
// a scratch place, call ensure_bridge_files or bridge_dir, then read back the bytes, modes and
// times found there. Expected script bytes come from want(), which asks the program's own table,
// so a changed script needs no change here. The order of this list matters: it is compared with
// the table as a sequence, and the failed-write test relies on RunBridge.ps1 standing third.
const std::vector<std::string> kScriptNames = {"SendToPliantora.jsx", "ReceiveFromPliantora.jsx", "RunBridge.ps1",
                                               "InstallMenu.ps1", "Configure.ps1"};

// Gives the bytes as they should lie on disk, which for a .ps1 include a byte-order mark that the
// held text lacks. An unknown name gives an empty string rather than a failure.
std::string want(const std::string& name) {
  for (const auto& s : bridge::bridge_scripts())
    if (s.name == name) return bridge::expected_content(s);
  return {};
}

long mtime(const std::string& path) {
  // Zeroed first, so a missing file reads as time 0 and cannot pass for the aged time.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim.tv_sec;
}

void age(const std::string& path) {
  // A fixed moment far in the past: any later write moves the file's time to the present, so a
  // rewrite shows even when it puts down the same bytes.
  utimbuf old{1000000000, 1000000000};
  ::utime(path.c_str(), &old);
}

TEST(BridgeScripts, AreHeldInOrderWithLineFeedsAndAFinalNewline) {
  std::vector<std::string> names;
  for (const auto& s : bridge::bridge_scripts()) {
    names.emplace_back(s.name);
    EXPECT_EQ(std::string(s.text).find('\r'), std::string::npos) << s.name;
    EXPECT_EQ(s.text.back(), '\n') << s.name;
    // The mark is added by expected_content and must not be in the held text too, or a .ps1 would
    // start with two.
    EXPECT_NE(s.text.substr(0, 3), "\xEF\xBB\xBF") << s.name;
  }
  EXPECT_EQ(names, kScriptNames);
}

TEST(BridgeScripts, AreTheFilesOfTheSourceTree) {
  // What the program writes is byte for byte what the script tests read.
  for (const auto& s : bridge::bridge_scripts())
    EXPECT_EQ(read_bytes(std::string(PLIANTORA_SOURCE_DIR) + "/src/bridge/scripts/" + std::string(s.name)), s.text)
        << s.name;
}

TEST(BridgeFolder, FirstCallCreatesTheFolderTheInboxAndSixFiles) {
  BridgeSandbox box;
  auto folder = bridge::ensure_bridge_files();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder.value(), box.folder);
  EXPECT_NE(folder.value().find("Pliantora/IllustratorBridge"), std::string::npos);
  EXPECT_TRUE(exists(box.inbox));
  for (const auto& name : kScriptNames) {
    std::string bytes = read_bytes(box.folder + "/" + name);
    EXPECT_EQ(bytes, want(name)) << name;
    bool ps1 = name.ends_with(".ps1");
    // Compares two truths, so it fails both for a .ps1 without the mark and for a .jsx with one.
    EXPECT_EQ(bytes.substr(0, 3) == "\xEF\xBB\xBF", ps1) << name;
  }
  EXPECT_EQ(read_bytes(box.folder + "/pliantora-path.txt"), platform::executable_path().value());
}

TEST(BridgeFolder, LaterCallsKeepCurrentScriptsAndRewriteThePathFile) {
  BridgeSandbox box;
  ASSERT_TRUE(bridge::ensure_bridge_files());
  for (const auto& name : kScriptNames) age(box.folder + "/" + name);
  write_bytes(box.folder + "/pliantora-path.txt", "C:\\old\\pliantora.exe");
  // A waiting job and a log are not among the files the call writes, so both must come through it
  // untouched.
  write_bytes(box.inbox + "/ai-1-2.json", "{}");
  write_bytes(box.folder + "/run-100.log", "kept");

  ASSERT_TRUE(bridge::ensure_bridge_files());
  // The old time still standing shows that a matching script was not written again; equal bytes
  // alone would not.
  for (const auto& name : kScriptNames) EXPECT_EQ(mtime(box.folder + "/" + name), 1000000000) << name;
  EXPECT_EQ(read_bytes(box.folder + "/pliantora-path.txt"), platform::executable_path().value());
  EXPECT_EQ(read_bytes(box.inbox + "/ai-1-2.json"), "{}");
  EXPECT_EQ(read_bytes(box.folder + "/run-100.log"), "kept");
}

TEST(BridgeFolder, RewritesEveryScriptWhoseBytesDiffer) {
  struct Case {
    const char* what;
    std::string name;
    // A plain function pointer is enough because the lambdas below capture nothing; each turns the
    // right bytes into the damaged ones.
    std::string (*bytes)(const std::string& wanted);
  };
  const std::vector<Case> cases = {
      {"ps1 without its byte-order mark", "RunBridge.ps1", [](const std::string& w) { return w.substr(3); }},
      {"jsx behind a byte-order mark", "SendToPliantora.jsx", [](const std::string& w) { return "\xEF\xBB\xBF" + w; }},
      {"CR LF line ends", "Configure.ps1",
       [](const std::string& w) {
         std::string out;
         // Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb".
         for (char c : w) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return out;
       }},
      {"not UTF-8", "InstallMenu.ps1", [](const std::string&) { return std::string("\xFF\xFE"); }},
      {"the text with more behind it", "ReceiveFromPliantora.jsx", [](const std::string& w) { return w + "// x\n"; }},
      {"empty", "RunBridge.ps1", [](const std::string&) { return std::string(); }},
  };
  for (const auto& c : cases) {
    // A new sandbox for each case, so the second call finds exactly one damaged script.
    BridgeSandbox box;
    ASSERT_TRUE(bridge::ensure_bridge_files());
    std::string path = box.folder + "/" + c.name;
    write_bytes(path, c.bytes(want(c.name)));
    ASSERT_TRUE(bridge::ensure_bridge_files()) << c.what;
    EXPECT_EQ(read_bytes(path), want(c.name)) << c.what;
  }
}

TEST(BridgeFolder, AFailedWriteStopsEverythingAfterIt) {
  BridgeSandbox box;
  ::mkdir(box.local.c_str(), 0777);
  // A folder under the third script's name makes that write fail, while the folder itself and the
  // first two scripts can still be made.
  ASSERT_EQ(std::system(("mkdir -p '" + box.folder + "/RunBridge.ps1'").c_str()), 0);
  auto failed = bridge::ensure_bridge_files();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  // The scripts before it are current; the ones after it and the path file are not written.
  EXPECT_EQ(read_bytes(box.folder + "/SendToPliantora.jsx"), want("SendToPliantora.jsx"));
  EXPECT_EQ(read_bytes(box.folder + "/ReceiveFromPliantora.jsx"), want("ReceiveFromPliantora.jsx"));
  EXPECT_FALSE(exists(box.folder + "/InstallMenu.ps1"));
  EXPECT_FALSE(exists(box.folder + "/Configure.ps1"));
  EXPECT_FALSE(exists(box.folder + "/pliantora-path.txt"));
}

// Once the bytes match, the script needs only to be read, so mode 0444 does not get in the way.
TEST(BridgeFolder, AReadOnlyScriptThatMatchesIsNoError) {
  BridgeSandbox box;
  ASSERT_TRUE(bridge::ensure_bridge_files());
  ::chmod((box.folder + "/Configure.ps1").c_str(), 0444);
  EXPECT_TRUE(bridge::ensure_bridge_files());
}

TEST(BridgeFolder, WhereTheFolderLies) {
  struct Case {
    const char* what;
    // No value means the variable is cleared for the case, not set to an empty string.
    std::optional<std::string> local, xdg, home;
    std::string folder;  // relative to the sandbox root, "" for a failure
    std::string error;
  };
  const std::vector<Case> cases = {
      {"LOCALAPPDATA", "L", "X", "H", "L/Pliantora/IllustratorBridge", ""},
      {"LOCALAPPDATA ending in a separator", "L/", std::nullopt, std::nullopt, "L/Pliantora/IllustratorBridge", ""},
      {"the XDG data folder", std::nullopt, "X", "H", "X/Pliantora/IllustratorBridge", ""},
      {"a relative XDG data folder is ignored", std::nullopt, "relative", "H",
       "H/.local/share/Pliantora/IllustratorBridge", ""},
      {"the home folder's data folder", std::nullopt, std::nullopt, "H", "H/.local/share/Pliantora/IllustratorBridge",
       ""},
      {"nothing names a folder", std::nullopt, std::nullopt, std::nullopt, "", "environment variable not found"},
  };
  for (const auto& c : cases) {
    ScratchDir root;
    EnvGuard env;
    auto put = [&](const char* name, const std::optional<std::string>& v) {
      if (!v) return env.clear(name);
      // Short names become absolute paths below the scratch root; "relative" goes in as it stands,
      // since being relative is what that case tests.
      env.set(name, *v == "relative" ? *v : root / *v);
    };
    put("LOCALAPPDATA", c.local);
    put("XDG_DATA_HOME", c.xdg);
    put("HOME", c.home);
    auto folder = bridge::bridge_dir();
    if (c.error.empty()) {
      ASSERT_TRUE(folder) << c.what << ": " << folder.error();
      std::string expected = root / c.folder;
      EXPECT_EQ(folder.value(), expected) << c.what;
      // Asking for the folder also creates it, together with its inbox.
      EXPECT_TRUE(exists(expected + "/inbox")) << c.what;
    } else {
      ASSERT_FALSE(folder) << c.what;
      EXPECT_EQ(folder.error(), c.error) << c.what;
      // A failed lookup must leave nothing behind in the scratch root.
      EXPECT_EQ(root.entries(), std::vector<std::string>{}) << c.what;
    }
  }
}

TEST(BridgeFolder, AValueThatIsNotTextIsQuotedInTheError) {
  ScratchDir root;
  EnvGuard env;
  // The byte FF never occurs in UTF-8, so the value cannot be text; the quote, backslash and tab
  // test the other escapes.
  env.set("LOCALAPPDATA", root.path() + "/a\"b\\c\td\xFF");
  auto failed = bridge::ensure_bridge_files();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "environment variable was not valid unicode: \"" + root.path() + "/a\\\"b\\\\c\\td\\xFF\"");
  EXPECT_EQ(root.entries(), std::vector<std::string>{});
}

TEST(BridgeFolder, AFileNamedInboxStopsTheCallBeforeAnythingIsWritten) {
  BridgeSandbox box;
  ASSERT_EQ(std::system(("mkdir -p '" + box.folder + "'").c_str()), 0);
  write_bytes(box.inbox, "not a folder");
  auto failed = bridge::ensure_bridge_files();
  ASSERT_FALSE(failed);
  // The inbox is made before the scripts are written, so this error leaves the folder without any
  // of them.
  EXPECT_EQ(failed.error(), "File exists (os error 17)");
  EXPECT_FALSE(exists(box.folder + "/SendToPliantora.jsx"));
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Designs sent to Illustrator and jobs from it are no business of other local users.
TEST(BridgeFolder, TheFolderAndTheFilesWrittenThereAreTheUsersAlone) {
  BridgeSandbox box;
  ASSERT_EQ(std::system(("mkdir -p '" + box.inbox + "' && chmod 755 '" + box.folder + "' '" + box.inbox + "'").c_str()),
            0);
  // These bytes differ from the wanted ones and force a rewrite, which must also narrow 0644 to
  // 0600; the other two files checked below are new.
  write_bytes(box.folder + "/RunBridge.ps1", "old");
  ::chmod((box.folder + "/RunBridge.ps1").c_str(), 0644);
  ASSERT_TRUE(bridge::ensure_bridge_files());
  EXPECT_EQ(mode_of(box.folder), 0700u);
  EXPECT_EQ(mode_of(box.inbox), 0700u);
  for (const auto& name : {"RunBridge.ps1", "SendToPliantora.jsx", "pliantora-path.txt"})
    EXPECT_EQ(mode_of(box.folder + "/" + name), 0600u) << name;
}

TEST(BridgeFolder, ANamedPipeInPlaceOfAScriptFailsAtOnce) {
  BridgeSandbox box;
  ASSERT_TRUE(bridge::ensure_bridge_files());
  const std::string pipe = box.folder + "/RunBridge.ps1";
  ::unlink(pipe.c_str());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for reading can wait forever for a writer, so the call runs on its own thread.
  // The future's destructor waits for that thread, so a stuck call must be released before FAIL
  // returns.
  auto result = std::async(std::launch::async, [] { return bridge::ensure_bridge_files(); });
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    int other_end = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);  // lets the stuck call go
    ::close(other_end);
    FAIL() << "the bridge files waited on a named pipe";
  }
  auto failed = result.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "not a regular file");
}

TEST(BridgeFolder, CallsFromManyThreadsAllSucceedWithWholeFiles) {
  BridgeSandbox box;
  std::vector<std::thread> threads;
  // Failures are counted across the threads and judged after the joins; 8 threads with 20 calls
  // each make 160 overlapping calls.
  std::atomic<int> failures{0};
  threads.reserve(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k)
        if (!bridge::ensure_bridge_files()) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Writers that interleaved or cut each other short would leave bytes that differ here.
  for (const auto& name : kScriptNames) EXPECT_EQ(read_bytes(box.folder + "/" + name), want(name)) << name;
}

}  // namespace
