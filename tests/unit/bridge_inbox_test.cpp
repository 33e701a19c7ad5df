// The inbox: listing, the first pending job and its checks, acknowledgements.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>

#include "bridge/inbox.h"
#include "bridge/inbox_job.h"
#include "platform/sys_error.h"
#include "bridge_support.h"

using namespace pliantora;
using namespace pliantora::testing;

namespace {

std::string job(const std::string& id, const std::string& extra = "") {
  return R"({"protocol":1,"id":")" + id + R"(","paths":[])" + extra + "}";
}

class Inbox : public ::testing::Test {
 protected:
  BridgeSandbox box;
  InboxClock clock;
  bridge::ReadRetries retries;
  void SetUp() override { box.prepare(); }
  void put(const std::string& name, const std::string& bytes) { write_bytes(box.inbox + "/" + name, bytes); }
  void folder(const std::string& name) { ::mkdir((box.inbox + "/" + name).c_str(), 0777); }
  /// The answer as JSON text, or "ERR " and the error text.
  std::string next(const bridge::JobReader& read = bridge::read_job_file) {
    auto r = bridge::next_job(clock, read, retries);
    return r ? r.value().dump() : "ERR " + r.error();
  }
  /// What the user reads of the job "<stem>.json" refused with `shown` and moved to "<moved>.json".
  std::string set_aside(const std::string& shown, const std::string& stem, const std::string& moved) const {
    return shown + "。联动任务文件“" + stem + ".json”已移到“" + box.folder + "/rejected/" + moved +
           ".json”，原因写在同一文件夹的“" + moved + ".txt”中；请在 Illustrator 中检查刀模后重新发送。";
  }
};

TEST_F(Inbox, ListsEveryEntryWhoseExtensionIsExactlyJson) {
  for (const char* name : {"b.json", "a.json", "a.ack", "c.tmp", "d.JSON", ".json", "e.json.txt", "x.y.json", "json"})
    put(name, "{}");
  folder("f.json");
  std::vector<std::string> listed;
  ASSERT_TRUE(bridge::list_inbox_jobs(box.inbox, [&](std::string p) { listed.push_back(std::move(p)); }));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{box.inbox + "/a.json", box.inbox + "/b.json", box.inbox + "/f.json",
                                              box.inbox + "/x.y.json"}));
}

TEST_F(Inbox, NameExtensions) {
  EXPECT_EQ(bridge::name_extension("a.json"), "json");
  EXPECT_EQ(bridge::name_extension("x.y.json"), "json");
  EXPECT_EQ(bridge::name_extension("a."), "");
  EXPECT_EQ(bridge::name_extension(".json"), std::nullopt);
  EXPECT_EQ(bridge::name_extension("json"), std::nullopt);
}

TEST_F(Inbox, AnswersTheFirstPendingJobInByteOrder) {
  EXPECT_EQ(next(), "null");
  put("a.json", job("a"));
  put("a.ack", "imported");
  EXPECT_EQ(next(), "null");
  // Capitals sort first, digits are not compared as numbers.
  put("b.json", job("b"));
  put("B.json", job("B"));
  put("10.json", job("10"));
  put("9.json", job("9"));
  EXPECT_EQ(next(), job("10"));
  EXPECT_EQ(next(), job("10"));  // nothing changes until it is acknowledged
  put("10.ack", "");
  EXPECT_EQ(next(), job("9"));
  folder("9.ack");  // an acknowledgement is anything that stands there
  EXPECT_EQ(next(), job("B"));
}

TEST_F(Inbox, AnAcknowledgementIsWhateverGivesFileInformation) {
  put("a.json", job("a"));
  put("b.json", job("b"));
  put("target", "");
  ASSERT_EQ(::symlink("target", (box.inbox + "/a.ack").c_str()), 0);   // a link to a file counts
  ASSERT_EQ(::symlink("missing", (box.inbox + "/b.ack").c_str()), 0);  // a dangling one does not
  EXPECT_EQ(next(), job("b"));
}

TEST_F(Inbox, JobsAreCheckedOneByOne) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + job("j"), job("j")},
      {"members and numbers as the reader gives them", R"({"id":"j","n":1.50,"i":7,"s":"\u00e9"})",
       R"({"id":"j","n":1.5,"i":7,"s":"é"})"},
      {"a byte-order mark after white space", " \xEF\xBB\xBF" + job("j"), "ERR expected value at line 1 column 2"},
      {"not JSON", "{\"id\":\"j\",}", "ERR trailing comma at line 1 column 11"},
      {"not UTF-8", "{\"id\":\"j\xFF\"}", "ERR stream did not contain valid UTF-8"},
      {"an id that is not the stem", job("k"), "ERR 联动任务ID不匹配"},
      {"an id that is a number", R"({"id":7})", "ERR 联动任务ID不匹配"},
      {"no id", R"({"paths":[]})", "ERR 联动任务ID不匹配"},
      {"an array", R"(["j"])", "ERR 联动任务ID不匹配"},
      {"empty", "", "ERR EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = bridge::check_job(c.bytes, "j");
    EXPECT_EQ(r ? r.value().dump() : "ERR " + r.error(), c.answer) << c.what;
  }
}

TEST_F(Inbox, ARefusedJobIsAnsweredOnceAndSetAsideSoTheNextOneOpens) {
  put("ai-1-1.json", job("other"));
  put("ai-2-2.json", job("ai-2-2"));
  EXPECT_EQ(next(), "ERR " + set_aside("联动任务ID不匹配", "ai-1-1", "ai-1-1"));
  EXPECT_EQ(next(), job("ai-2-2"));
  // Moved beside the inbox, bytes untouched, with its reason; nothing acknowledged in the inbox.
  const std::string rejected = box.folder + "/rejected";
  EXPECT_FALSE(exists(box.inbox + "/ai-1-1.json"));
  EXPECT_FALSE(exists(box.inbox + "/ai-1-1.ack"));
  EXPECT_EQ(read_bytes(rejected + "/ai-1-1.json"), job("other"));
  EXPECT_EQ(read_bytes(rejected + "/ai-1-1.txt"), "联动任务ID不匹配");
  struct stat st {};
  ASSERT_EQ(::stat(rejected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second refusal of the same name keeps the first one. The reader's words go beside the job,
  // the user reads a sentence.
  put("ai-1-1.json", "bad job");
  EXPECT_EQ(next(), "ERR " + set_aside("联动任务不是有效的 JSON 文本", "ai-1-1", "ai-1-1 (2)"));
  EXPECT_EQ(read_bytes(rejected + "/ai-1-1.json"), job("other"));
  EXPECT_EQ(read_bytes(rejected + "/ai-1-1 (2).json"), "bad job");
  EXPECT_EQ(read_bytes(rejected + "/ai-1-1 (2).txt"),
            "联动任务不是有效的 JSON 文本：expected value at line 1 column 1");
  EXPECT_EQ(next(), job("ai-2-2"));
}

// Too many open files, an I/O error: nothing is wrong with the job, which stays first in line. The
// system's words come after a sentence of ours.
TEST_F(Inbox, APassingFailureOfTheSystemLeavesTheJobPending) {
  put("a.json", job("a"));
  put("b.json", job("b"));
  for (int code : {EMFILE, EIO, ENOMEM}) {
    auto failing = [code](const std::string&) { return bridge::JobRead{{}, platform::sys_error(code), false}; };
    EXPECT_EQ(next(failing), "ERR 联动任务文件“a.json”暂时无法读取，稍后自动重试：" + platform::sys_error_text(code))
        << code;
    EXPECT_EQ(read_bytes(box.inbox + "/a.json"), job("a")) << code;
    EXPECT_FALSE(exists(box.inbox + "/a.ack")) << code;
    EXPECT_FALSE(exists(box.folder + "/rejected")) << code;
  }
  EXPECT_EQ(next(), job("a"));
}

// A read that fails for a passing reason (an I/O error, as a bad disk sector gives) keeps its job
// first in line for 30 s of the clock, counted from its first failure since it last read or went;
// then the job is set aside like any unreadable one, and the jobs behind it go out, each once.
TEST_F(Inbox, AJobWhoseReadKeepsFailingIsSetAsideAfterABoundedTime) {
  enum Read { kFails, kReads, kGone };  // what becomes of "a.json" at a step
  const std::string pending = "pending", set_aside = "set aside";
  struct Step {
    std::int64_t at_ms;  // by the inbox's clock, after the first step
    Read read;           // a link to /proc/self/mem always fails
    std::string answer;  // `pending`, `set_aside`, or the id of the job handed out
  };
  struct Case {
    const char* what;
    bool proc_mem;
    std::vector<Step> steps;
  };
  constexpr std::int64_t hour = 3'600'000;
  const std::vector<Case> cases = {
      {"a link to /proc/self/mem",
       true,
       {{0, kFails, pending}, {29'999, kFails, pending}, {30'000, kFails, set_aside}}},
      {"an I/O error for the whole bound",
       false,
       {{0, kFails, pending}, {15'000, kFails, pending}, {30'000, kFails, set_aside}}},
      {"one failure, then the job reads",
       false,
       {{0, kFails, pending},
        {1'000, kReads, "a"},
        {40'000, kFails, pending},
        {69'999, kFails, pending},
        {70'000, kReads, "a"}}},
      {"a job gone for a while waits afresh",
       false,
       {{0, kFails, pending},
        {1'000, kGone, "b"},
        {40'000, kFails, pending},
        {69'999, kFails, pending},
        {70'000, kFails, set_aside}}},
      {"a clock set back starts the bound again",
       false,
       {{0, kFails, pending},
        {-hour, kFails, pending},
        {29'999 - hour, kFails, pending},
        {30'000 - hour, kFails, set_aside}}},
  };
  const std::string eio = platform::sys_error_text(EIO);
  for (const auto& c : cases) {
    BridgeSandbox sandbox;
    sandbox.prepare();
    const std::string inbox = sandbox.inbox;
    if (c.proc_mem)
      ASSERT_EQ(::symlink("/proc/self/mem", (inbox + "/a.json").c_str()), 0) << c.what;
    else
      write_bytes(inbox + "/a.json", job("a"));
    write_bytes(inbox + "/b.json", job("b"));
    write_bytes(inbox + "/c.json", job("c"));
    bridge::ReadRetries memory;
    InboxClock at;
    const std::int64_t start = static_cast<std::int64_t>(changed_ns(inbox + "/c.json")) + 5'000'000'000;
    Read now = kReads;
    auto read = [&](const std::string& path) {
      if (path == inbox + "/a.json" && now == kFails) return bridge::JobRead{{}, platform::sys_error(EIO), false};
      return bridge::read_job_file(path);
    };
    auto answer = [&] {
      auto r = bridge::next_job(at, read, memory);
      return r ? r.value().dump() : "ERR " + r.error();
    };
    bool set = false;
    for (const auto& step : c.steps) {
      at.fixed = static_cast<std::uint64_t>(start + step.at_ms * 1'000'000);
      now = step.read;
      const std::string want = step.answer == pending ? "ERR 联动任务文件“a.json”暂时无法读取，稍后自动重试：" + eio
                               : step.answer == set_aside
                                   ? "ERR " + std::string(bridge::kReadKeepsFailingText) +
                                         "。联动任务文件“a.json”已移到“" + sandbox.folder +
                                         "/rejected/a.json”，原因写在同一文件夹的“a.txt”中；请在 "
                                         "Illustrator 中检查刀模后重新发送。"
                                   : job(step.answer);
      // Taken out of the inbox for this call, then put back.
      if (now == kGone) ASSERT_EQ(::rename((inbox + "/a.json").c_str(), (inbox + "/a.away").c_str()), 0);
      EXPECT_EQ(answer(), want) << c.what << " at " << step.at_ms << " ms";
      if (now == kGone) ASSERT_EQ(::rename((inbox + "/a.away").c_str(), (inbox + "/a.json").c_str()), 0);
      set = step.answer == set_aside;
    }
    if (set) {
      EXPECT_FALSE(exists(inbox + "/a.json")) << c.what;
      EXPECT_FALSE(exists(inbox + "/a.ack")) << c.what;
      EXPECT_EQ(read_bytes(sandbox.folder + "/rejected/a.txt"), std::string(bridge::kReadKeepsFailingText) + "：" + eio)
          << c.what;
    } else {
      EXPECT_FALSE(exists(sandbox.folder + "/rejected")) << c.what;
    }
    // What is still in line goes out once each, as the page acknowledges it.
    now = kReads;
    std::vector<std::string> out;
    for (int polls = 0; polls < 5; ++polls) {
      auto r = bridge::next_job(at, read, memory);
      if (!r || r.value().is_null()) break;
      const std::string id = r.value()["id"].get<std::string>();
      out.push_back(id);
      ASSERT_TRUE(bridge::acknowledge_job(id, "imported")) << c.what;
    }
    const std::vector<std::string> behind = {"b", "c"}, all = {"a", "b", "c"};
    EXPECT_EQ(out, set ? behind : all) << c.what;
  }
}

// The page refuses what the inbox passed (its task check): the job goes the same way, with the
// page's reason, also when its id is one the acknowledgement refuses.
TEST_F(Inbox, AJobThePageRefusesIsSetAsideWithThePagesReason) {
  put("ai 1.json", job("ai 1"));
  put("b.json", job("b"));
  put("c.json", job("c"));
  put("c.ack", "imported");
  EXPECT_EQ(next(), job("ai 1"));
  auto told = bridge::reject_job("ai 1", "Error: Illustrator 任务格式无效");
  ASSERT_TRUE(told) << told.error();
  EXPECT_EQ(told.value(), set_aside("Error: Illustrator 任务格式无效", "ai 1", "ai 1"));
  EXPECT_EQ(read_bytes(box.folder + "/rejected/ai 1.json"), job("ai 1"));
  EXPECT_EQ(read_bytes(box.folder + "/rejected/ai 1.txt"), "Error: Illustrator 任务格式无效");
  EXPECT_EQ(next(), job("b"));
  // Only a pending job of the inbox moves: nothing else is reached through the id.
  for (const char* id : {"ai 1", "c", "missing", "../inbox/b", "b.json", ""})
    EXPECT_EQ(bridge::reject_job(id, "x").value(), Json(nullptr)) << id;
  EXPECT_EQ(read_bytes(box.inbox + "/c.json"), job("c"));
  EXPECT_EQ(next(), job("b"));
}

// The saved jobs of tests/fixtures/bridge-jobs, each first in the inbox with a good job behind it.
TEST_F(Inbox, FixtureJobsOpenOrAreSetAsideWithoutHoldingUpTheNext) {
  const std::string fixtures = std::string(PLIANTORA_SOURCE_DIR) + "/tests/fixtures/bridge-jobs/";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"valid.json", ""},
      {"two-byte-order-marks.json", ""},
      {"id-of-another-job.json", "联动任务ID不匹配"},
      {"not-utf8.json", "stream did not contain valid UTF-8"},
      {"non-finite-coordinate.json", "联动任务不是有效的 JSON 文本：expected value at line 1 column 58"},
      {"cut-short.json", "联动任务不是有效的 JSON 文本：EOF while parsing a list at line 1 column 37"},
  };
  int moved = 0;
  put("zz.json", job("zz"));
  for (const auto& [name, refusal] : cases) {
    const std::string bytes = read_bytes(fixtures + name);
    ASSERT_FALSE(bytes.empty()) << name;
    put("ai-1734000000123-42.json", bytes);
    auto first = bridge::next_job(clock);
    if (refusal.empty()) {
      ASSERT_TRUE(first) << name << ": " << first.error();
      EXPECT_EQ(first.value()["id"], "ai-1734000000123-42") << name;
      ::unlink((box.inbox + "/ai-1734000000123-42.json").c_str());
    } else {
      ASSERT_FALSE(first) << name;
      // The reason beside the moved job; the user reads its first part.
      std::string as = "ai-1734000000123-42" + (++moved == 1 ? "" : " (" + std::to_string(moved) + ")");
      EXPECT_EQ(read_bytes(box.folder + "/rejected/" + as + ".txt"), refusal) << name;
      EXPECT_EQ(first.error(), set_aside(refusal.substr(0, refusal.find("：")), "ai-1734000000123-42", as)) << name;
    }
    EXPECT_EQ(next(), job("zz")) << name;
  }
}

TEST_F(Inbox, AJobThatCannotMoveIsAcknowledgedWithItsReason) {
  put("a.json", job("x"));
  put("b.json", job("b"));
  write_bytes(box.folder + "/rejected", "");  // a file where the folder belongs
  EXPECT_EQ(next(), "ERR 联动任务ID不匹配。联动任务文件“a.json”无法移出收件箱，已标记为不再读取（原因写在“" +
                        box.inbox + "/a.ack”中）；请在 Illustrator 中检查刀模后重新发送。");
  EXPECT_EQ(read_bytes(box.inbox + "/a.ack"), "联动任务ID不匹配");
  EXPECT_EQ(read_bytes(box.inbox + "/a.json"), job("x"));
  EXPECT_EQ(next(), job("b"));
}

// A named pipe (or a device) that waits for a writer must never hold the inbox's thread.
TEST_F(Inbox, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  const std::string pipe = box.inbox + "/a.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  put("b.json", job("b"));
  auto answer = std::async(std::launch::async, [&] { return next(); });
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // lets the stuck reader go
    if (writer >= 0) ::close(writer);
    FAIL() << "bridge_next waited on a named pipe";
  }
  EXPECT_EQ(answer.get(), "ERR " + set_aside(std::string(bridge::kNotAFileText), "a", "a"));
  EXPECT_EQ(next(), job("b"));
  struct stat st {};
  ASSERT_EQ(::lstat((box.folder + "/rejected/a.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Inbox, ASocketIsSetAsideAsNoFileToOpen) {
  const std::string path = box.inbox + "/s.json";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof at.sun_path);
  std::copy(path.begin(), path.end(), at.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  put("t.json", job("t"));
  EXPECT_EQ(next(), "ERR " + set_aside(std::string(bridge::kCannotOpenText), "s", "s"));
  EXPECT_EQ(read_bytes(box.folder + "/rejected/s.txt"),
            std::string(bridge::kCannotOpenText) + "：" + platform::sys_error_text(ENXIO));
  EXPECT_EQ(next(), job("t"));
  ::close(fd);
}

// A job counts as arrived once its file has stood still for a second by the clock; a clock set far
// back holds nothing up.
TEST_F(Inbox, AJobArrivesOnceItsFileHasStoodStill) {
  put("a.json", job("a"));
  const std::int64_t changed = static_cast<std::int64_t>(changed_ns(box.inbox + "/a.json"));
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "null"},
      {999'000'000, "null"},
      {-500'000'000, "null"},
      {1'000'000'000, job("a")},
      {-3'600'000'000'000, job("a")},
  };
  for (const auto& [after, answer] : cases) {
    clock.fixed = static_cast<std::uint64_t>(changed + after);
    EXPECT_EQ(next(), answer) << after;
  }
  // One the file is gone from meanwhile is passed over too.
  clock.fixed.reset();
  auto gone = [&](const std::string& path) {
    ::unlink(path.c_str());
    return bridge::read_job_file(path);
  };
  EXPECT_EQ(next(gone), "null");
}

TEST_F(Inbox, AFolderNamedLikeAJobIsSetAsideWithTheReadError) {
  folder("f.json");
  EXPECT_EQ(next(), "ERR " + set_aside(std::string(bridge::kFolderJobText), "f", "f"));
  EXPECT_EQ(read_bytes(box.folder + "/rejected/f.txt"),
            std::string(bridge::kFolderJobText) + "：Is a directory (os error 21)");
}

TEST_F(Inbox, SizeIsJudgedBeforeReading) {
  std::string path = box.inbox + "/big.json";
  // Exactly the limit is read; one byte more is refused by its size alone.
  std::string head = R"({"id":"big","pad":")";
  put("big.json", head + std::string(20'000'000 - head.size() - 2, 'x') + "\"}");
  auto read = bridge::next_job(clock);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value()["id"], "big");
  // A sparse file: refusing it must not need its content.
  ASSERT_EQ(::truncate(path.c_str(), 20'000'001), 0);
  EXPECT_EQ(next(), "ERR " + set_aside("联动任务超过20MB", "big", "big"));
}

TEST_F(Inbox, AStemWithABlankIsDeliveredButCannotBeAcknowledged) {
  put("a b.json", job("a b"));
  EXPECT_EQ(next(), job("a b"));
  auto refused = bridge::acknowledge_job("a b", "imported");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "任务ID无效");
}

TEST_F(Inbox, AcknowledgementIdentifiers) {
  const std::vector<std::pair<std::string, bool>> ids = {
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
      {"", false},
      {"ai-1730000000000-42", true},
      {"A_z-09", true},
      {"a.b", false},
      {"../x", false},
      {"\xC3\xA9", false},
      {"a b", false},
      {"a/b", false},
  };
  for (const auto& [id, ok] : ids) {
    auto r = bridge::acknowledge_job(id, "imported");
    EXPECT_EQ(bool(r), ok) << id;
    if (ok)
      EXPECT_EQ(read_bytes(box.inbox + "/" + id + ".ack"), "imported") << id;
    else
      EXPECT_EQ(r.error(), "任务ID无效") << id;
  }
}

TEST_F(Inbox, AcknowledgementsHoldTheStatusExactly) {
  ASSERT_TRUE(bridge::acknowledge_job("j", "imported"));
  struct stat st {};
  ASSERT_EQ(::stat((box.inbox + "/j.ack").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(bridge::acknowledge_job("j", "cancelled"));
  EXPECT_EQ(read_bytes(box.inbox + "/j.ack"), "cancelled");
  ASSERT_TRUE(bridge::acknowledge_job("e", ""));
  EXPECT_EQ(read_bytes(box.inbox + "/e.ack"), "");
  // A job that arrives after its acknowledgement counts as acknowledged from the start.
  put("e.json", job("e"));
  EXPECT_EQ(next(), "null");
}

TEST_F(Inbox, AnAcknowledgementThatCannotBeWrittenGivesTheSystemText) {
  folder("j.ack");
  auto r = bridge::acknowledge_job("j", "imported");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
}

}  // namespace
