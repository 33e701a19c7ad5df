// ai_service through the dispatcher: the 4 MB limit, the texts passed on, and a whole request
// served by our service program against a loopback chat service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "ai/ai_service_runner.h"
#include "fake_chat_service.h"
#include "lib/dispatcher.h"
#include "test_support.h"

using namespace pliantora;
using namespace pliantora::ai;
using namespace pliantora::testing;
using namespace std::chrono_literals;

namespace {

class CountingLauncher final : public ServiceLauncher {
 public:
  std::string snippet = "cat";
  bool fail = false;
  mutable std::atomic<int> starts{0};
  platform::ChildSpec command(const std::string& script_path) const override {
    ++starts;
    if (fail) throw std::runtime_error("launcher broke");
    return {"/bin/sh", {"-c", snippet, "sh", script_path}};
  }
};

class AiCommand : public ::testing::Test {
 protected:
  ScratchDir dir;
  CountingLauncher launcher;
  RunnerOptions options;
  CommandEnv env;

  void SetUp() override {
    options.launcher = &launcher;
    options.temp_root = dir.path();
    options.poll = 10ms;
    env.ai = &options;
  }
  std::pair<bool, std::string> call(const std::string& args) {
    AnswerProbe probe;
    Dispatcher d(desktop_commands(), env);
    EXPECT_TRUE(d.invoke_handler(CommandCall{"ai_service", CallPayload::json(args), probe.answer()}));
    auto got = probe.wait();
    EXPECT_TRUE(got);
    return got ? *got : std::make_pair(false, std::string());
  }
  std::pair<bool, std::string> request(const Json& value) { return call(write_json(Json{{"request", value}})); }
};

TEST_F(AiCommand, TheLimitCountsBytesOfTheCompactText) {
  const std::string refused = Json("AI 请求超过 4MB，请分批识别").dump();
  const auto reached = std::make_pair(true, std::string("{}"));
  launcher.snippet = "wc -c | grep -qx 4000000 && printf '{}'";
  EXPECT_EQ(request(std::string(3'999'998, 'a')), reached);
  EXPECT_EQ(launcher.starts, 1);
  EXPECT_EQ(request(std::string(3'999'999, 'a')), std::make_pair(false, refused));
  std::string han;
  for (int i = 0; i < 1'333'332; ++i) han += "纸";
  launcher.snippet = "wc -c | grep -qx 3999998 && printf '{}'";
  EXPECT_EQ(request(han), reached);
  EXPECT_EQ(request(han + "纸"), std::make_pair(false, refused));
  EXPECT_EQ(launcher.starts, 2);  // refused requests start nothing
  EXPECT_TRUE(std::filesystem::is_empty(dir / "Pliantora-AI"));
  // White space of the page's own text does not count: the request is written compact.
  launcher.snippet = "cat";
  auto spaced = call("{ \"request\" :  [ 1 ,\n 2 ] }");
  EXPECT_EQ(spaced, std::make_pair(true, std::string("[1,2]")));
}

TEST_F(AiCommand, AnyValueReachesTheRunnerAndItsTextsComeBackUnchanged) {
  for (const Json& v : {Json(nullptr), Json(5), Json{{"no", "action"}}, Json{{"ok", true}}})
    EXPECT_EQ(request(v), std::make_pair(true, write_json(v)));
  launcher.snippet = "cat >/dev/null; printf '接口已更改，请为新接口重新保存密钥。' >&2; exit 1";
  EXPECT_EQ(request(Json::object()), std::make_pair(false, Json("接口已更改，请为新接口重新保存密钥。").dump()));
  launcher.fail = true;
  EXPECT_EQ(request(Json::object()), std::make_pair(false, Json("AI 服务任务失败").dump()));
  EXPECT_EQ(call("{}"),
            std::make_pair(false, Json("invalid args `request` for command `ai_service`: command ai_service "
                                       "missing required key request")
                                      .dump()));
}

TEST_F(AiCommand, RequestsOverlapAndAnswerAsTheyEnd) {
  launcher.snippet = "r=$(cat); case \"$r\" in *slow*) sleep 1;; esac; printf '%s' \"$r\"";
  Dispatcher d(desktop_commands(), env);
  std::mutex m;
  std::vector<std::string> order;
  std::condition_variable cv;
  auto sink = [&](bool, const std::string& json) {
    std::lock_guard lock(m);
    order.push_back(json);
    cv.notify_all();
  };
  ASSERT_TRUE(d.invoke_handler(CommandCall{"ai_service", CallPayload::json(R"({"request":"slow"})"), Answer(sink)}));
  ASSERT_TRUE(d.invoke_handler(CommandCall{"ai_service", CallPayload::json(R"({"request":"fast"})"), Answer(sink)}));
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"\"fast\"", "\"slow\""}));
}

/// Our service program, as the desktop host runs it, with its data folder in a scratch folder.
class AiServiceProgram : public ::testing::Test {
 protected:
  ScratchDir dir;
  ServiceProgramLauncher launcher{PLIANTORA_AI_SERVICE_PROGRAM};
  RunnerOptions options;
  CommandEnv env;
  FakeChatService service;

  EnvGuard vars;

  void SetUp() override {
    vars.set("XDG_DATA_HOME", dir / "data");
    // No session bus: the key goes to the file form, never into the keyring of whoever runs this.
    vars.clear("DBUS_SESSION_BUS_ADDRESS");
    vars.set("XDG_RUNTIME_DIR", dir.path());
    options.launcher = &launcher;
    options.temp_root = dir / "tmp";
    env.ai = &options;
  }
  std::pair<bool, std::string> request(const Json& value) {
    AnswerProbe probe;
    Dispatcher d(desktop_commands(), env);
    EXPECT_TRUE(d.invoke_handler(
        CommandCall{"ai_service", CallPayload::json(write_json(Json{{"request", value}})), probe.answer()}));
    auto got = probe.wait();
    EXPECT_TRUE(got);
    return got ? *got : std::make_pair(false, std::string());
  }
  /// Every file under `root` whose bytes hold `needle`.
  static std::vector<std::string> files_holding(const std::string& root, const std::string& needle) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.is_regular_file() && read_bytes(e.path().string()).find(needle) != std::string::npos)
        out.push_back(e.path().string());
    return out;
  }
};

TEST_F(AiServiceProgram, SavesTheKeyAndAnalyzesThroughTheCommand) {
  const std::string key = "sk-program-7d1f";
  const std::string answer = R"({"choices":[{"message":{"content":"{\"summary\":\"盒\"}"}}]})";
  service.script([&](const FakeRequest&) { return FakeResponse{200, answer, {}, {}}; });

  auto saved = request({{"action", "save"}, {"endpoint", service.base() + "/v1"}, {"key", key}});
  EXPECT_EQ(saved, std::make_pair(true, std::string(R"({"ok":true})")));
  const std::string credential = dir / "data/com.pliantora.studio/AI/credential.json";
  struct stat st {};
  ASSERT_EQ(::stat(credential.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(files_holding(dir.path(), key), std::vector<std::string>{credential});

  Json body = {{"model", "vision"}, {"messages", Json::array()}};
  auto analyzed =
      request({{"action", "analyze"}, {"endpoint", service.base() + "/v1/chat/completions"}, {"body", body}});
  EXPECT_EQ(analyzed, std::make_pair(true, write_json(Json::parse(answer))));
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer " + key);
  EXPECT_EQ(reqs[0].body, write_json(body));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp/Pliantora-AI"));

  service.script([&](const FakeRequest&) { return FakeResponse{200, "I cannot do that.", {}, {}}; });
  EXPECT_EQ(request({{"action", "analyze"}, {"endpoint", service.base()}, {"body", body}}),
            std::make_pair(false, Json("服务返回的不是有效 JSON").dump()));
  EXPECT_EQ(request({{"action", "analyze"}, {"endpoint", "https://other.example/v1"}, {"body", body}}),
            std::make_pair(false, Json("接口已更改，请为新接口重新保存密钥。").dump()));
  EXPECT_EQ(request({{"action", "delete"}, {"endpoint", service.base()}}),
            std::make_pair(true, std::string(R"({"ok":true})")));
  EXPECT_EQ(request({{"action", "analyze"}, {"endpoint", service.base()}, {"body", body}}),
            std::make_pair(false, Json("请先保存此接口的 API Key。").dump()));
  EXPECT_TRUE(files_holding(dir.path(), key).empty());
}

}  // namespace
