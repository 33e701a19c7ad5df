// Test build only (pliantora-test-host): when PLIANTORA_TEST_DIALOGS names a file, dialogs are
// answered from it instead of being shown, so tests can drive open, save and message boxes.
//   {"message": "Ok" | "Cancel" | "Yes" | "No" | <custom label>,
//    "open": "/abs/path" | ["/a", "/b"] | null, "save": "/abs/path" | null}
// A missing key answers like a dismissed dialog. The file is read at every dialog, so a test can
// change the answers between steps. With PLIANTORA_TEST_DIALOG_LOG set, every request is appended
// there as one JSON line (the box of a failed start too, which then does not wait). The shipped
// program contains none of this.
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dialog_provider.h"
#include "lib/json.h"

namespace pliantora::host {
namespace {

Json answers() {
  const char* path = std::getenv("PLIANTORA_TEST_DIALOGS");
  std::ifstream in(path ? path : "");
  std::stringstream s;
  s << in.rdbuf();
  auto parsed = read_json(s.str());
  return parsed && parsed.value().is_object() ? parsed.value() : Json::object();
}

void log(const Json& entry) {
  if (const char* path = std::getenv("PLIANTORA_TEST_DIALOG_LOG"))
    std::ofstream(path, std::ios::app) << write_json(entry) << "\n";
}

Json filters_json(const std::vector<FileFilter>& filters) {
  Json out = Json::array();
  for (const auto& f : filters) out.push_back({{"name", f.name}, {"extensions", f.extensions}});
  return out;
}

class ScriptedDialogs final : public DialogProvider {
 public:
  void message(QWidget*, const MessageRequest& r, std::function<void(std::string)> done) override {
    log({{"dialog", "message"},
         {"message", r.message},
         {"title", r.title},
         {"kind", r.kind},
         {"buttons", r.buttons},
         {"ok", r.ok_label},
         {"cancel", r.cancel_label}});
    Json a = answers();
    std::string pressed =
        a.contains("message") && a["message"].is_string() ? a["message"].get<std::string>() : dismiss_label(r);
    QTimer::singleShot(0, [done, pressed] { done(pressed); });
  }

  void open(QWidget*, const FileRequest& r,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    log({{"dialog", "open"}, {"title", r.title}, {"multiple", r.multiple}, {"filters", filters_json(r.filters)}});
    Json a = answers();
    std::optional<std::vector<std::string>> picked;
    if (a.contains("open") && a["open"].is_string()) picked = std::vector<std::string>{a["open"].get<std::string>()};
    if (a.contains("open") && a["open"].is_array()) picked = a["open"].get<std::vector<std::string>>();
    QTimer::singleShot(0, [done, picked] { done(picked); });
  }

  void save(QWidget*, const FileRequest& r, std::function<void(std::optional<std::string>)> done) override {
    log({{"dialog", "save"},
         {"title", r.title},
         {"defaultPath", r.default_path},
         {"filters", filters_json(r.filters)}});
    Json a = answers();
    std::optional<std::string> picked;
    if (a.contains("save") && a["save"].is_string()) picked = a["save"].get<std::string>();
    QTimer::singleShot(0, [done, picked] { done(picked); });
  }
};

}  // namespace

std::unique_ptr<DialogProvider> make_dialog_provider(std::string folder_file) {
  if (std::getenv("PLIANTORA_TEST_DIALOGS")) return std::make_unique<ScriptedDialogs>();
  return make_qt_dialogs(std::move(folder_file));
}

void show_start_failure(const std::string& text) {
  if (std::getenv("PLIANTORA_TEST_DIALOGS")) {
    log({{"dialog", "message"}, {"message", text}, {"title", "Pliantora"}, {"kind", "error"}, {"buttons", "Ok"}});
    return;
  }
  QMessageBox::critical(nullptr, QStringLiteral("Pliantora"), QString::fromStdString(text));
}

}  // namespace pliantora::host
