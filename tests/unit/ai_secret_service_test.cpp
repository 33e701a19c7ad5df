// The AI key in a real secret service: a private session bus with an unlocked gnome-keyring, which
// tests/tools/with-secret-service starts around this program. Each request runs our service
// program as its own process, as the desktop host does, so what one process stores another one
// reads back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "ai/ai_service_runner.h"
#include "fake_chat_service.h"
#include "lib/json.h"
#include "test_support.h"

using namespace pliantora;
using namespace pliantora::ai;
using namespace pliantora::testing;

namespace {

constexpr char kKey[] = "sk-keyring-5e0c";

/// What `secret-tool` finds under our item's attribute on the test's bus: a second, independent
/// reader.
std::string keyring_item(const std::string& bus) {
  std::string out;
  std::string command = "DBUS_SESSION_BUS_ADDRESS='" + bus + "' secret-tool lookup kind ai-credential 2>/dev/null";
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class KeyInSecretService : public ::testing::Test {
 protected:
  ScratchDir dir;
  EnvGuard vars;
  ServiceProgramLauncher launcher{PLIANTORA_AI_SERVICE_PROGRAM};
  RunnerOptions options;
  FakeChatService service;
  std::string credential = dir / "data/com.pliantora.studio/AI/credential.json";
  std::string bus;

  void SetUp() override {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr) << "run this through tests/tools/with-secret-service, which starts a bus and a keyring";
    bus = address;
    vars.set("XDG_DATA_HOME", dir / "data");
    options.launcher = &launcher;
    options.temp_root = dir / "tmp";
    (void)request({{"action", "delete"}, {"endpoint", service.base()}});
  }
  /// One request, served by a fresh service program process.
  std::string request(const Json& value) {
    auto out = run_ai_service(write_json(value), options);
    return out ? write_json(out.value()) : "ERR " + out.error();
  }
  std::string models() {
    service.script([](const FakeRequest&) { return FakeResponse{200, R"({"data":[]})", {}, {}}; });
    return request({{"action", "models"}, {"endpoint", service.base() + "/v1"}});
  }
  std::string last_authorization() {
    auto reqs = service.requests();
    return reqs.empty() ? std::string() : reqs.back().headers["authorization"];
  }
};

TEST_F(KeyInSecretService, OneProcessStoresTheKeyAndAnotherUsesIt) {
  EXPECT_EQ(request({{"action", "store"}}), R"({"store":"secret-service"})");
  EXPECT_EQ(request({{"action", "save"}, {"endpoint", service.base() + "/v1"}, {"key", kKey}}), R"({"ok":true})");
  EXPECT_EQ(keyring_item(bus), write_json(Json{{"endpoint", service.base() + "/v1"}, {"key", kKey}}));
  EXPECT_FALSE(std::filesystem::exists(credential));

  EXPECT_EQ(models(), R"({"baseUrl":")" + service.base() + R"(/v1","data":[]})");
  EXPECT_EQ(last_authorization(), std::string("Bearer ") + kKey);

  EXPECT_EQ(request({{"action", "delete"}, {"endpoint", service.base()}}), R"({"ok":true})");
  EXPECT_EQ(keyring_item(bus), "");
  EXPECT_EQ(models(), "ERR 请先保存此接口的 API Key。");
}

TEST_F(KeyInSecretService, AKeyLeftInTheFileMovesIntoTheKeyringAtFirstUse) {
  std::filesystem::create_directories(std::filesystem::path(credential).parent_path());
  const std::string record = write_json(Json{{"endpoint", service.base()}, {"key", kKey}});
  write_bytes(credential, record);
  ::chmod(credential.c_str(), 0600);

  EXPECT_EQ(models(), R"({"baseUrl":")" + service.base() + R"(/v1","data":[]})");
  EXPECT_EQ(last_authorization(), std::string("Bearer ") + kKey);
  EXPECT_FALSE(std::filesystem::exists(credential));
  EXPECT_EQ(keyring_item(bus), record);
  // A later save replaces it in the keyring; no file comes back.
  EXPECT_EQ(request({{"action", "save"}, {"endpoint", service.base()}, {"key", "sk-newer"}}), R"({"ok":true})");
  EXPECT_EQ(keyring_item(bus), write_json(Json{{"endpoint", service.base()}, {"key", "sk-newer"}}));
  EXPECT_FALSE(std::filesystem::exists(credential));
}

TEST_F(KeyInSecretService, WithoutASessionBusTheFileKeepsItAndThePageIsToldSo) {
  vars.clear("DBUS_SESSION_BUS_ADDRESS");
  vars.set("XDG_RUNTIME_DIR", dir.path());  // no bus socket there either
  EXPECT_EQ(request({{"action", "store"}}), R"({"store":"file"})");
  EXPECT_EQ(request({{"action", "save"}, {"endpoint", service.base()}, {"key", kKey}}), R"({"ok":true})");
  struct stat st {};
  ASSERT_EQ(::stat(credential.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(keyring_item(bus), "");
}

}  // namespace
