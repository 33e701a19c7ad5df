// Illustrator calls through a stand-in "powershell.exe" first on PATH: the runner's arguments,
// logs, outcomes and time-out, the send job's data file, and the set-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "bridge/inbox.h"
#include "bridge/runner.h"
#include "bridge_support.h"

using namespace pliantora;
using namespace pliantora::testing;

namespace {

// The log names carry this stamp cut down to whole 100 ns steps, so ...456789 becomes ...456700. A
// send's data file carries it in whole milliseconds, 1734000000123. The literals in the tests
// below follow from this value and have to change with it.
constexpr std::uint64_t kStamp = 1'734'000'000'123'456'789ull;  // ns; the logs carry ...456700

class Runner : public ::testing::Test {
 protected:
  BridgeSandbox box;
  FixedClock clock{kStamp};
  bridge::IllustratorAutomation automation;
  void SetUp() override {
    // The automation is handed only the clock's address. The clock is a member declared before it,
    // so it outlives every call the test makes.
    automation.clock = &clock;
    // Fifty polls 100 ms apart give a child about five seconds, room for a slow machine; the
    // time-out test sets a much shorter limit of its own.
    automation.polls = 50;
    automation.poll_period = std::chrono::milliseconds(100);
  }
  std::string log(const char* suffix) const { return box.folder + "/run-1734000000123456700" + suffix; }
  /// The call's answer, or "ERR " and its error text.
  std::string call(std::string_view script, const std::optional<std::string>& data = std::nullopt) {
    // Both outcomes are folded into one string so that a single EXPECT_EQ checks the outcome and
    // the text together. An empty string therefore means a call that succeeded and printed
    // nothing.
    auto r = bridge::run_bridge(automation, script, data);
    return r ? r.value() : "ERR " + r.error();
  }
};

TEST_F(Runner, StartsPowerShellWithTheBridgeScriptAndThePaths) {
  box.standin("exit 0");
  EXPECT_EQ(call("ReceiveFromPliantora.jsx", box.folder + "/out-1.json"), "");
  EXPECT_EQ(box.recorded_args(),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
                                      box.folder + "/RunBridge.ps1", "-Script",
                                      box.folder + "/ReceiveFromPliantora.jsx", "-Data", box.folder + "/out-1.json"}));
  // Without data the line ends after the script; a data path that does not exist is passed on.
  EXPECT_EQ(call("SendToPliantora.jsx"), "");
  // These are the ten arguments above less -Data and its path.
  EXPECT_EQ(box.recorded_args().size(), 8u);
  EXPECT_EQ(box.recorded_args().back(), box.folder + "/SendToPliantora.jsx");
  EXPECT_EQ(call("ReceiveFromPliantora.jsx", "/nowhere/out.json"), "");
  EXPECT_EQ(box.recorded_args().back(), "/nowhere/out.json");
  // The bridge files were made current before the child started.
  EXPECT_TRUE(exists(box.folder + "/RunBridge.ps1"));
}

// Exit status 0 answers with the child's standard output, trimmed. Any other end, a signal
// included, answers with a fixed sentence followed by the error output, which is left untrimmed.
TEST_F(Runner, TurnsTheChildsEndIntoOneText) {
  struct Case {
    const char* what;
    std::string body;
    std::string answer;
  };
  // The bodies are raw strings, so the shell's printf decodes the octal escapes: \343\200\200 is
  // U+3000, \302\240 is U+00A0, and \377 is a byte that cannot occur in UTF-8. One such byte
  // empties the whole text: 'a\377' answers "" and not "a".
  const std::vector<Case> cases = {
      {"the layer's name, trimmed", R"(printf '  Pliantora 1734000000123 \r\n'; exit 0)", "Pliantora 1734000000123"},
      {"Unicode blanks trimmed too", R"(printf '\343\200\200\302\240纸\343\200\200\n')", "纸"},
      {"nothing", "exit 0", ""},
      {"only white space", R"(printf ' \n\t')", ""},
      {"output that is not UTF-8", R"(printf 'a\377'; exit 0)", ""},
      {"an error with its line ends kept", R"(printf 'ignored'; printf 'Exception: 坐标无效\r\n' >&2; exit 1)",
       "ERR Illustrator 调用失败：Exception: 坐标无效\r\n"},
      {"an error without text", "exit 3", "ERR Illustrator 调用失败："},
      {"an error log that is not UTF-8", R"(printf '\377' >&2; exit 2)", "ERR Illustrator 调用失败："},
      {"a child ended by a signal", "kill -9 $$", "ERR Illustrator 调用失败："},
  };
  for (const auto& c : cases) {
    // The fixed clock gives every round the same log names. A case without output that follows one
    // with output therefore also shows that old log content does not leak into the new answer.
    box.standin(c.body);
    EXPECT_EQ(call("SendToPliantora.jsx"), c.answer) << c.what;
  }
}

TEST_F(Runner, LeavesExactlyTwoLogsNamedWithOneStamp) {
  box.standin(R"(printf 'out'; printf 'err' >&2; exit 1)");
  box.prepare();
  EXPECT_EQ(call("SendToPliantora.jsx"), "ERR Illustrator 调用失败：err");
  EXPECT_EQ(read_bytes(log(".log")), "out");
  EXPECT_EQ(read_bytes(log(".error.log")), "err");
  // The folder holds the bridge's own scripts too, so only names starting with "run-" are counted.
  // A leftover temporary log or a second stamp would raise the count above two.
  int logs = 0;
  for (const auto& e : std::filesystem::directory_iterator(box.folder))
    if (e.path().filename().string().starts_with("run-")) ++logs;
  EXPECT_EQ(logs, 2);
}

TEST_F(Runner, GivesUpAfterItsPollsAndKillsTheChild) {
  // Twenty polls of 25 ms end the wait after about half a second, far below the child's 30 seconds
  // of sleep.
  automation.polls = 20;
  automation.poll_period = std::chrono::milliseconds(25);
  std::string pid_file = box.root / "pid";
  // $$ is the shell's process number, and exec lets sleep take over that same process. Without
  // exec the number would belong to the shell, and killing it could leave sleep running on its
  // own.
  box.standin("echo $$ > '" + pid_file + "'; printf 'half'; exec sleep 30");
  // The child had already printed 'half', yet a time-out answers with its own sentence and drops
  // the partial output.
  EXPECT_EQ(call("SendToPliantora.jsx"), "ERR Illustrator 调用超时，请关闭 Illustrator 中的对话框后重试；工程未改变");
  EXPECT_TRUE(exists(log(".log")));
  EXPECT_TRUE(exists(log(".error.log")));
  // The child is gone soon after: killed, not waited for. (On a very busy machine it may have been
  // killed before it could note its number; then there is nothing left to look for.)
  std::string pid = read_bytes(pid_file);
  if (pid.empty()) return;
  bool gone = false;
  // At most 400 waits of 25 ms, ten seconds in all. The child would sleep for 30, so if it is gone
  // within this loop it did not end by itself.
  for (int i = 0; i < 400 && !gone; ++i) {
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that has
    // not been reaped still counts as existing, so this turns true only once it has been collected
    // as well.
    gone = ::kill(std::stoi(pid), 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(gone);
}

TEST_F(Runner, SystemErrorsBeforeTheChildRuns) {
  // No program of that name: a sentence that says what is missing and where the bridge works.
  EXPECT_EQ(call("SendToPliantora.jsx"), "ERR " + std::string(bridge::kNoPowerShellText));
  // The log is there although nothing could be started, which shows that the logs are opened
  // before the child is launched.
  EXPECT_TRUE(exists(log(".log")));

  // A log that cannot be created: the child is not started.
  box.standin("exit 0");
  ::unlink(box.args_file.c_str());
  ::unlink(log(".error.log").c_str());
  ::mkdir(log(".error.log").c_str(), 0777);
  // A directory holds the error log's name, so opening it for writing fails with EISDIR, number 21
  // on Linux.
  EXPECT_EQ(call("SendToPliantora.jsx"), "ERR Is a directory (os error 21)");
  EXPECT_FALSE(exists(box.args_file));
  EXPECT_EQ(read_bytes(log(".log")), "");

  // A clock before 1970.
  clock.now = std::nullopt;
  // The logs are named after the stamp, so without one the call ends before there is anything to
  // open or start.
  EXPECT_EQ(call("SendToPliantora.jsx"), "ERR 系统时间无效");
  EXPECT_FALSE(exists(box.args_file));
}

TEST_F(Runner, ABridgeFolderThatCannotBeMadeStopsTheCall) {
  box.standin("exit 0");
  box.env.clear("LOCALAPPDATA");
  box.env.clear("XDG_DATA_HOME");
  box.env.clear("HOME");
  EXPECT_EQ(call("SendToPliantora.jsx"), "ERR environment variable not found");
  EXPECT_FALSE(exists(box.args_file));
}

TEST_F(Runner, SendJobWritesItsDataFileAndDrawsIt) {
  // The tenth argument is the path after -Data. The braces are needed because the shell reads $10
  // as $1 followed by a 0. Copying the file from inside the child shows that it was complete
  // before the child started.
  box.standin("cat \"${10}\" > '" + (box.root / "seen.json") + "'; printf 'Pliantora 42\\n'");
  auto r = bridge::bridge_send_job(automation, R"({"paths":[],"protocol":1})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), "Pliantora 42");
  // 1734000000123456789 ns divided by 1,000,000 and rounded down gives 1734000000123.
  std::string data = box.folder + "/out-1734000000123.json";
  EXPECT_EQ(box.recorded_args().back(), data);
  EXPECT_EQ(read_bytes(data), R"({"paths":[],"protocol":1})");
  EXPECT_EQ(read_bytes(box.root / "seen.json"), R"({"paths":[],"protocol":1})");
  // The design and the call's logs are the user's alone.
  for (const auto& path : {data, log(".log"), log(".error.log")}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type bits. A file created with the usual 0666 under a umask of 022
    // would show 0644, so 0600 has to come from an explicit mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
}

TEST_F(Runner, SendsInOneMillisecondGetTheirOwnDataFiles) {
  box.standin("exit 0");
  // The list is laid out for one reading per data file name and one per pair of logs. The first
  // send uses two. The second finds millisecond ...123 taken at the third reading, gets ...124
  // from the fourth and names its logs with the fifth.
  SteppingClock stepping({kStamp, kStamp, kStamp, kStamp + 1'000'000, kStamp + 1'000'000});
  automation.clock = &stepping;
  ASSERT_TRUE(bridge::bridge_send_job(automation, "first"));
  ASSERT_TRUE(bridge::bridge_send_job(automation, "second"));
  EXPECT_EQ(read_bytes(box.folder + "/out-1734000000123.json"), "first");
  EXPECT_EQ(read_bytes(box.folder + "/out-1734000000124.json"), "second");
}

TEST_F(Runner, ADataFileThatCannotBeWrittenStopsTheSend) {
  box.standin("exit 0");
  // mkdir creates a single level, so the bridge folder has to exist before a directory can be put
  // where the data file would go.
  box.prepare();
  ::mkdir((box.folder + "/out-1734000000123.json").c_str(), 0777);
  // A directory in the way is reported as an error, whereas an earlier data file of the same name
  // makes the send move on to another name.
  auto r = bridge::bridge_send_job(automation, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_FALSE(exists(box.args_file));
}

TEST_F(Runner, SetupRunsConfigureWithoutInputAndKeepsItsOutputAsItCame) {
  // readlink prints what the child's standard input is connected to, so the answer itself shows
  // that it is /dev/null and that a prompt would read end of file.
  box.standin(R"(readlink /proc/self/fd/0; printf '安装完成。\r\n\377'; exit 0)");
  auto r = bridge::bridge_setup_job(automation);
  ASSERT_TRUE(r) << r.error();
  // The answer is the bridge folder, a newline, then the output untrimmed. The stray byte \377
  // becomes U+FFFD here, where a script call would drop the whole text.
  EXPECT_EQ(r.value(), box.folder + "\n/dev/null\n安装完成。\r\n\xEF\xBF\xBD");
  EXPECT_EQ(box.recorded_args(), (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                                                           box.folder + "/Configure.ps1"}));
}

TEST_F(Runner, SetupFailuresGiveTheErrorOutput) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(printf 'shortcut\r\n\377' >&2; exit 1)", "shortcut\r\n\xEF\xBF\xBD"},
      {"exit 5", ""},
  };
  // A failed set-up gives the bare error output, without the sentence that script calls put in
  // front, so a silent failure has an empty error text. Only the failed result tells it from a
  // success.
  for (const auto& [body, error] : cases) {
    box.standin(body);
    auto r = bridge::bridge_setup_job(automation);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), error) << body;
  }
}

TEST_F(Runner, SetupDrainsLargeOutputOnBothStreams) {
  // A million bytes is far more than a Linux pipe holds by default (64 KiB). A caller that read
  // one pipe to its end before the other, or waited for the exit before reading, would block here
  // forever.
  box.standin(R"(head -c 1000000 /dev/zero | tr '\0' 'a'; head -c 1000000 /dev/zero | tr '\0' 'b' >&2; exit 0)");
  auto r = bridge::bridge_setup_job(automation);
  ASSERT_TRUE(r) << r.error();
  // The 1 is the newline after the folder. The b's from the error stream do not count, because a
  // successful set-up leaves that stream out.
  EXPECT_EQ(r.value().size(), box.folder.size() + 1 + 1000000);
}

TEST_F(Runner, SetupWithoutPowerShellSaysWhereTheBridgeWorks) {
  auto r = bridge::bridge_setup_job(automation);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), bridge::kNoPowerShellText);
}

}  // namespace

namespace {

// The whole road with the Illustrator stand-in of tests/bridge/standin: the scripts this program
// writes run in it as they would in Illustrator.
class WithIllustrator : public ::testing::Test {
 protected:
  BridgeSandbox box;
  std::string world = box.root / "world.json";
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without
    // node reports a skip and not a failure.
    if (std::system("command -v node > /dev/null") != 0) GTEST_SKIP() << "node is not installed";
    box.env.set("PATH", std::string(PLIANTORA_SOURCE_DIR) + "/tests/bridge/standin:" + std::getenv("PATH"));
    box.env.set("PLIANTORA_STANDIN_WORLD", world);
  }
};

TEST_F(WithIllustrator, ASendDrawsItsLayer) {
  write_bytes(world, R"({"documents":[{"name":"box.ai","artboards":[[0,842,595,0]]}]})");
  auto r = bridge::bridge_send_job(
      bridge::IllustratorAutomation::system(),
      R"({"paths":[{"closed":true,"name":"盒/CUT/0","nodes":[{"point":[0,0]},{"point":[10,0]},{"point":[10,5]}],"role":"cut"}],"protocol":1})");
  ASSERT_TRUE(r) << r.error();
  // The system clock is in use, so the number in the layer name is unknown and only its start can
  // be checked. The comparison below then ties the whole name to the layer that was drawn.
  EXPECT_TRUE(r.value().starts_with("Pliantora ")) << r.value();
  Json drawn = read_json(read_bytes(world)).value();
  EXPECT_EQ(drawn["documents"][0]["layers"][0]["name"], r.value());
  // The item is named after the part of "盒/CUT/0" before the first slash.
  EXPECT_EQ(drawn["documents"][0]["layers"][0]["items"][0]["name"], "盒");
}

TEST_F(WithIllustrator, APullLeavesAJobThatTheInboxDelivers) {
  write_bytes(world, R"({"documents":[{"name":"box.ai","artboards":[[0,842,595,0]],"layers":[{"name":"CUT","items":[
    {"type":"PathItem","closed":true,"points":[[10,800],[100,800],[100,700]]}]}]}]})");
  auto r = bridge::bridge_pull_job(bridge::IllustratorAutomation::system());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), "");  // the export script returns nothing when it starts the program
  // This clock runs two seconds ahead of the system's, so the job written a moment ago already
  // counts as settled and the test need not sleep.
  InboxClock settled;
  auto job = bridge::next_job(settled);
  ASSERT_TRUE(job) << job.error();
  ASSERT_TRUE(job.value().is_object());
  EXPECT_EQ(job.value()["document"], "box.ai");
  EXPECT_EQ(job.value()["paths"].size(), 1u);
}

TEST_F(WithIllustrator, AFailingScriptIsReportedWithItsMessage) {
  // The coordinate "x" is no number, but the send does not look that deep. The script raises the
  // error, and it returns through the child's error output with its line end intact.
  auto r = bridge::bridge_send_job(
      bridge::IllustratorAutomation::system(),
      R"({"paths":[{"closed":false,"name":"S/CUT/0","nodes":[{"point":["x",0]}],"role":"cut"}],"protocol":1})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Illustrator 调用失败：Exception calling \"DoJavaScriptFile\" with \"2\" argument(s): \"坐标无效\"\r\n");
}

}  // namespace
