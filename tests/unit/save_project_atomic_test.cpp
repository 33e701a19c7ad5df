/*
 * Drives the saving of a project file from the checks on its text and path to the final rename.
 * The fixture supplies a scratch folder, a fixed clock, a scope of permitted paths and file
 * operations that can be told to fail. A save judges the size, then the JSON and its format, then
 * the extension; the text goes to a temporary file, which is flushed and takes the target's place
 * by a rename. The tests therefore compare messages and look at what is left in the folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "lib/commands/save_project_atomic.h"
#include "test_support.h"

using namespace pliantora;
using namespace pliantora::testing;

namespace {

const std::string kProject = "{\n  \"format\": \"pliantora\",\n  \"version\": 11,\n  \"name\": \"盒子\"\n}";

// env keeps bare pointers to files and clock, so these have to live as long as saves are made
// through it. A test changes the behaviour of a save by setting fields of the two before it calls
// save().
class SaveProject : public ::testing::Test {
 protected:
  ScratchDir dir;
  FaultyFileOps files;
  FixedClock clock{1'734'160'000'123'456'789ull};
  std::shared_ptr<FileScope> scope = std::make_shared<FileScope>();
  CommandEnv env;

  void SetUp() override {
    env.files = &files;
    env.clock = &clock;
    env.scope = scope;
  }

  // Permits exactly this path, as picking it in the save dialog would, but creates nothing. A path
  // made with dir / name alone stays forbidden until the scope is told about it.
  std::string target(const std::string& name = "box.pliantora") {
    std::string p = dir / name;
    scope->allow_write(p);
    return p;
  }

  Status save(const std::string& path, const std::string& contents) { return save_project_file(path, contents, env); }
};

TEST_F(SaveProject, WritesTheExactBytesAndLeavesNoTemporaryFile) {
  std::string path = target();
  // The line end after the closing brace is valid JSON white space. It has to reach the file, so
  // the text must be written as given and not rebuilt from the parsed value.
  ASSERT_TRUE(save(path, kProject + "\r\n").ok());
  EXPECT_EQ(read_bytes(path), kProject + "\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"box.pliantora"});
}

TEST_F(SaveProject, ReplacesAnExistingFileInFullAndKeepsItsPermissions) {
  std::string path = target();
  // The old file is far longer than the new text, so a leftover tail would show. Its mode has to
  // be carried over, because the rename puts a new file in its place.
  write_bytes(path, std::string(5000, 'x'));
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(save(path, R"({"format":"pliantora"})").ok());
  EXPECT_EQ(read_bytes(path), R"({"format":"pliantora"})");
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SaveProject, NamesTheTemporaryFileAfterTheTargetAndA100NsStamp) {
  std::string path = target();
  files.rename_errno = EXDEV;  // keep the temporary name visible in the removal list
  auto r = save(path, kProject);
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(files.removed.size(), 1u);
  // The clock's last nine digits are 123456789 ns; cut down to steps of 100 ns they become
  // 123456700.
  EXPECT_EQ(files.removed[0], path + ".1734160000123456700.tmp");
}

TEST_F(SaveProject, SizeLimitIsJudgedOnBytesBeforeParsing) {
  std::string path = target();
  std::string exact = R"({"format":"pliantora","pad":")";
  // Fills the text up to the limit to the byte: 29 bytes are there already, the closing quote and
  // brace take 2, and the padding gets the rest.
  exact += std::string(kProjectFileLimit - exact.size() - 2, 'a') + "\"}";
  ASSERT_EQ(exact.size(), kProjectFileLimit);
  EXPECT_TRUE(save(path, exact).ok());
  EXPECT_EQ(read_bytes(path).size(), kProjectFileLimit);

  // This text is not JSON either, so the size message shows that the size was judged first.
  EXPECT_EQ(save(path, std::string(kProjectFileLimit + 1, 'x')).error(), "工程文件超过 20 MB");
  // One byte less than the limit plus 3 for the character gives two bytes too many, though the
  // count of characters just equals the limit.
  std::string multibyte(kProjectFileLimit - 1, ' ');
  multibyte += "中";  // 3 bytes: over the limit in UTF-8 although short in characters
  EXPECT_EQ(save(path, multibyte).error(), "工程文件超过 20 MB");
}

struct Refusal {
  const char* label;
  std::string contents;
  std::string name;
  std::string error;
};

void PrintTo(const Refusal& c, std::ostream* os) {
  *os << printable(c.contents) << " to " << printable(c.name) << " -> " << printable(c.error, 200);
}

// SaveProject already derives from the GoogleTest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class SaveRefusals : public SaveProject, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SaveRefusals, AnswerTheirMessageAndCreateNothing) {
  const auto& c = GetParam();
  std::string path = target(c.name);
  write_bytes(dir / "keep.pliantora", "old");
  auto r = save(path, c.contents);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), c.error);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.pliantora"});
}

// What counts is the part after the last dot, compared with case: a.pliantora.bak ends in bak and
// fails, while box.v2.final.pliantora in the next test passes. A dot at the very start belongs to
// the name, so .pliantora has no extension.
INSTANTIATE_TEST_SUITE_P(
    Steps, SaveRefusals,
    ::testing::Values(
        Refusal{"EmptyText", "", "a.pliantora", "EOF while parsing a value at line 1 column 0"},
        Refusal{"ByteOrderMark", "\xEF\xBB\xBF{\"format\":\"pliantora\"}", "a.pliantora",
                "expected value at line 1 column 1"},
        Refusal{"TrailingCharacters", R"({"format":"pliantora"} x)", "a.pliantora",
                "trailing characters at line 1 column 24"},
        Refusal{"TooDeep", std::string(128, '['), "a.pliantora", "recursion limit exceeded at line 1 column 128"},
        Refusal{"Null", "null", "a.pliantora", "不是 Pliantora 工程"},
        Refusal{"List", "[]", "a.pliantora", "不是 Pliantora 工程"},
        Refusal{"NoFormat", "{}", "a.pliantora", "不是 Pliantora 工程"},
        Refusal{"FormatNotText", R"({"format":1})", "a.pliantora", "不是 Pliantora 工程"},
        Refusal{"FormatCaseMatters", R"({"format":"Pliantora"})", "a.pliantora", "不是 Pliantora 工程"},
        Refusal{"FormatOnlyAtTheRoot", R"({"inner":{"format":"pliantora"}})", "a.pliantora", "不是 Pliantora 工程"},
        // A bad text together with a bad path gets the text's message.
        Refusal{"TextJudgedBeforePath", R"({"format":"x"})", "a.txt", "不是 Pliantora 工程"},
        Refusal{"ExtensionCaseMatters", R"({"format":"pliantora"})", "a.PLIANTORA", "工程扩展名必须为 .pliantora"},
        Refusal{"OtherLastExtension", R"({"format":"pliantora"})", "a.pliantora.bak", "工程扩展名必须为 .pliantora"},
        Refusal{"NoDot", R"({"format":"pliantora"})", "apliantora", "工程扩展名必须为 .pliantora"},
        Refusal{"EmptyExtension", R"({"format":"pliantora"})", "a.", "工程扩展名必须为 .pliantora"},
        Refusal{"LeadingDotStartsNoExtension", R"({"format":"pliantora"})", ".pliantora",
                "工程扩展名必须为 .pliantora"}),
    ByLabel());

TEST_F(SaveProject, AcceptsSeveralDotsWhenTheLastExtensionIsRight) {
  std::string path = target("box.v2.final.pliantora");
  EXPECT_TRUE(save(path, R"({"format":"pliantora"})").ok());
}

TEST_F(SaveProject, RefusesPathsNotPickedInTheSaveDialog) {
  std::string picked = target("picked.pliantora");
  std::string other = dir / "other.pliantora";
  EXPECT_EQ(save(other, kProject).error(), "forbidden path: " + other);
  // This spelling leads to the picked file, yet it is refused, because the permission goes by the
  // path as it was picked.
  EXPECT_EQ(save(dir.path() + "/./picked.pliantora", kProject).error(),
            "forbidden path: " + dir.path() + "/./picked.pliantora");
  EXPECT_EQ(save("picked.pliantora", kProject).error(), "forbidden path: picked.pliantora");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  // Content and extension errors still come first.
  EXPECT_EQ(save(other, "{}").error(), "不是 Pliantora 工程");
  EXPECT_TRUE(save(picked, kProject).ok());
}

TEST_F(SaveProject, RefusesAClockBefore1970) {
  clock.now = std::nullopt;
  EXPECT_EQ(save(target(), kProject).error(), "second time provided was later than self");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST_F(SaveProject, MissingFolderGivesTheSystemTextAndCreatesNoFolder) {
  std::string path = dir / "missing/box.pliantora";
  scope->allow_write(path);
  EXPECT_EQ(save(path, kProject).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST_F(SaveProject, RenameOntoAFolderFailsAndRemovesTheTemporaryFile) {
  std::string path = target();
  // A file cannot be renamed onto a folder. The failure comes at the last step, when the temporary
  // file is already written and has to be taken away again.
  std::filesystem::create_directory(path);
  EXPECT_EQ(save(path, kProject).error(), "Is a directory (os error 21)");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"box.pliantora"});
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

struct Fault {
  const char* label;
  void (*arm)(FaultyFileOps&);
  std::string error;
};

void PrintTo(const Fault& c, std::ostream* os) { *os << c.label << " -> " << printable(c.error, 200); }

class SaveFaults : public SaveProject, public ::testing::WithParamInterface<Fault> {};

TEST_P(SaveFaults, LeaveTheTargetUntouchedAndNoTemporaryFile) {
  std::string path = target();
  write_bytes(path, "previous contents");
  // The text has 300031 bytes, so the disk-full case, set to fail after 150000, stops in the
  // middle of it.
  std::string big = R"({"format":"pliantora","pad":")" + std::string(300000, 'p') + "\"}";
  // With unnamed files, and on a file system without them.
  for (bool named : {false, true}) {
    FaultyFileOps faulty;
    faulty.no_unnamed = named;
    GetParam().arm(faulty);
    env.files = &faulty;
    auto r = save(path, big);
    ASSERT_FALSE(r.ok()) << GetParam().label;
    EXPECT_EQ(r.error(), GetParam().error) << (named ? "named" : "unnamed");
    EXPECT_EQ(read_bytes(path), "previous contents");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"box.pliantora"}) << (named ? "named" : "unnamed");
  }
}

// A write that takes no byte has to end in an error, since trying again could go on for ever. The
// last two faults come after the whole text has been written: at the flush and at the rename.
INSTANTIATE_TEST_SUITE_P(
    Steps, SaveFaults,
    ::testing::Values(
        Fault{"DiskFullHalfWay", [](FaultyFileOps& f) { f.fail_write_after_bytes = 150000; },
              "No space left on device (os error 28)"},
        Fault{"WriteTakesNoByte", [](FaultyFileOps& f) { f.zero_write = true; }, "failed to write whole buffer"},
        Fault{"FlushFails", [](FaultyFileOps& f) { f.flush_errno = EIO; }, "Input/output error (os error 5)"},
        Fault{"RenameRefused", [](FaultyFileOps& f) { f.rename_errno = EACCES; }, "Permission denied (os error 13)"}),
    ByLabel());

TEST_F(SaveProject, WithoutUnnamedFilesTheTemporaryFileIsNamedFromTheStart) {
  std::string path = target();
  write_bytes(path, "old");
  files.no_unnamed = true;
  ASSERT_TRUE(save(path, kProject).ok());
  EXPECT_EQ(read_bytes(path), kProject);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"box.pliantora"});
}

// Writes that stop for good once the first part is in, telling the parent so, which then kills
// the saving process in the middle of its write.
class StallingFileOps : public FaultyFileOps {
 public:
  int tell_fd = -1;
  platform::WriteOutcome write_some(int fd, const char* data, std::size_t size) override {
    // The first call goes through and raises written. The second sends one byte to the parent and
    // then sleeps, so the kill strikes with part of the text written.
    if (written > 0) {
      char b = 'w';
      (void)!::write(tell_fd, &b, 1);
      for (;;) ::pause();
    }
    return FaultyFileOps::write_some(fd, data, size);
  }
};

TEST_F(SaveProject, AProcessKilledWhileWritingLeavesNothingBehind) {
  // The kernel discards an unnamed file when its last descriptor closes, also when the process is
  // killed. A named one would stay behind, so the test makes sense just where the file system
  // offers unnamed files.
  if (auto probe = platform::system_file_ops().create_unnamed(dir.path()); probe) {
    ::close(probe.value());
  } else {
    GTEST_SKIP() << "this file system has no unnamed files";
  }
  std::string path = target();
  write_bytes(path, "previous contents");
  std::string big = R"({"format":"pliantora","pad":")" + std::string(5'000'000, 'p') + "\"}";
  for (int round = 0; round < 3; ++round) {
    int tell[2];
    ASSERT_EQ(::pipe(tell), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(tell[0]);
      StallingFileOps stalling;
      // One call takes at most 1 MiB of the 5000031 bytes, so a second call has to come, and that
      // one stalls.
      stalling.write_chunk = 1 << 20;
      stalling.tell_fd = tell[1];
      CommandEnv child_env = env;
      child_env.files = &stalling;
      (void)save_project_file(path, big, child_env);
      ::_exit(3);  // not reached while writes stall
    }
    ::close(tell[1]);
    char b = 0;
    // The parent has closed its own writing end, so if the child ends without a word the read
    // returns 0 instead of waiting for ever.
    ASSERT_EQ(::read(tell[0], &b, 1), 1) << "the save did not reach its write";
    ::close(tell[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_bytes(path), "previous contents");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"box.pliantora"});
  }
}

TEST_F(SaveProject, InterruptedAndShortWritesAreContinued) {
  std::string path = target();
  files.interrupt_writes = 3;
  // Besides the three interruptions, a write takes at most 7 bytes: the save has to repeat an
  // interrupted call and go on from the byte it has reached.
  files.write_chunk = 7;
  ASSERT_TRUE(save(path, kProject).ok());
  EXPECT_EQ(read_bytes(path), kProject);
}

TEST_F(SaveProject, NeverRemovesAnExistingFileOfTheTemporaryName) {
  std::string path = target();
  // This is the name that the fixed clock will give the temporary file. The save must fail on
  // finding it taken and must not clean up a file it did not make, hence the empty removal list.
  std::string squatter = path + ".1734160000123456700.tmp";
  write_bytes(squatter, "someone else's");
  EXPECT_EQ(save(path, kProject).error(), "File exists (os error 17)");
  EXPECT_EQ(read_bytes(squatter), "someone else's");
  EXPECT_TRUE(files.removed.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A picked path that is a symbolic link: the file it leads to gets the text, atomically, from a
// temporary file in that file's folder; the link stays a link.
TEST_F(SaveProject, SavesThroughASymbolicLinkAndKeepsTheLink) {
  ::mkdir((dir / "real").c_str(), 0700);
  const std::string file = dir / "real/kept.pliantora";
  write_bytes(file, "old");
  ::chmod(file.c_str(), 0600);
  struct Case {
    const char* what;
    std::string link_text;  // of box.pliantora; a second link "hop" leads to the file
  };
  for (const auto& c : {Case{"relative", "real/kept.pliantora"}, Case{"absolute", file}, Case{"chain", "hop"}}) {
    std::string path = target();
    ::unlink(path.c_str());
    ::unlink((dir / "hop").c_str());
    ASSERT_EQ(::symlink("real/kept.pliantora", (dir / "hop").c_str()), 0);
    ASSERT_EQ(::symlink(c.link_text.c_str(), path.c_str()), 0);
    std::string text = R"({"format":"pliantora","case":")" + std::string(c.what) + "\"}";
    ASSERT_TRUE(save(path, text).ok()) << c.what;
    EXPECT_EQ(read_bytes(file), text) << c.what;
    char back[256] = {};
    ASSERT_GT(::readlink(path.c_str(), back, sizeof back - 1), 0) << c.what;
    EXPECT_EQ(std::string(back), c.link_text) << c.what;
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
    EXPECT_EQ(std::filesystem::directory_iterator(dir / "real")->path().filename(), "kept.pliantora") << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "real"), {}), 1) << c.what;
  }
  // The temporary file went to the file's folder: a failed rename shows where it was.
  files.rename_errno = EXDEV;
  EXPECT_FALSE(save(target(), kProject).ok());
  // The path is still the chained link here. The same files object served the three good saves, so
  // a single entry also shows that they removed nothing.
  ASSERT_EQ(files.removed.size(), 1u);
  EXPECT_EQ(files.removed[0], file + ".1734160000123456700.tmp");
}

TEST_F(SaveProject, LinksThatLeadNowhereOrInCircles) {
  std::string path = target();
  // The link's target does not exist yet: the save creates it and leaves the link in place.
  ASSERT_EQ(::symlink("new.pliantora", path.c_str()), 0);  // a file yet to be made
  ASSERT_TRUE(save(path, kProject).ok());
  EXPECT_EQ(read_bytes(dir / "new.pliantora"), kProject);
  EXPECT_TRUE(std::filesystem::is_symlink(path));

  std::string loop = target("loop.pliantora");
  ASSERT_EQ(::symlink("loop.pliantora", loop.c_str()), 0);
  EXPECT_EQ(save(loop, kProject).error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(std::filesystem::is_symlink(loop));
}

TEST_F(SaveProject, CommandReadsPathBeforeContents) {
  // The contents are missing here too, but the message is about path, so path is read first. In
  // the second call the path is not permitted either, and the missing key is still what is
  // reported.
  ArgReader bad_path("save_project_atomic", CallPayload::json(R"({"path":5})"));
  EXPECT_EQ(save_project_atomic(bad_path, env).error(),
            "invalid args `path` for command `save_project_atomic`: invalid type: integer `5`, expected a string");
  ArgReader no_contents("save_project_atomic", CallPayload::json(R"({"path":"/x.pliantora"})"));
  EXPECT_EQ(save_project_atomic(no_contents, env).error(),
            "invalid args `contents` for command `save_project_atomic`: command save_project_atomic missing "
            "required key contents");
}

}  // namespace
