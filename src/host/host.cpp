#include "host.h"

#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <cstdlib>

#include "channel.h"
#include "config/allowed_commands.h"
#include "dialog_provider.h"
#include "engine_switches.h"
#include "host_scripts.h"
#include "lib/invoke_key.h"
#include "lib/task_runtime.h"
#include "main_window.h"
#include "plugins/plugins.h"
#include "scheme.h"
#include "termination.h"
#include "web_page.h"
#include "window_placement.h"

namespace pliantora::host {
namespace {

// Answers arrive from task threads; this object, made on the main thread and never destroyed,
// carries them back there.
QObject* answer_relay() {
  static QObject* relay = new QObject;
  return relay;
}

// How long the page has to take a close request before the host asks the user itself.
constexpr int kCloseAckMs = 5000;

// How long the page has, when the system ends the program, to store the work it keeps for recovery.
constexpr int kEndingWaitMs = 3000;

// Asked by the host when the page cannot answer a close request (hung or crashed): the host cannot
// tell whether a snapshot holds the newest changes, so it promises none.
const char* kUnansweredCloseQuestion = "编辑界面没有响应。是否退出？尚未存入本地恢复快照的修改将丢失。";

// The web engine describes its graphics set-up at every start; that is information, not a fault.
// Its warnings, and everything set in QT_LOGGING_RULES, still come through.
void quiet_start_up_report() { QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false")); }

bool sandbox_needs_disabling() {
  if (::geteuid() != 0) return false;
  const char* off = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (off && std::string(off) == "1") return false;
  if (flags && std::string(flags).find("--no-sandbox") != std::string::npos) return false;
  return true;
}

}  // namespace

Result<AppBuilder> AppBuilder::create() {
  auto key = draw_invoke_key();
  if (!key) return key.err();
  AppBuilder b;
  b.key_ = std::move(key.value());
  return b;
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_start_failure(std::function<void(const std::string&)> report) {
  report_failure_ = std::move(report);
  return *this;
}

Result<std::unique_ptr<Host>> AppBuilder::build(GeneratedContext context, std::vector<std::string> launch_args) {
  if (context.windows.empty()) return Err{"no window is configured"};
  std::unique_ptr<Host> host(new Host);
  host->context_ = std::move(context);
  host->launch_args_ = std::move(launch_args);
  host->state_ = state_;
  host->scope_ = scope_;
  host->key_ = key_;
  host->handler_ = handler_;

  register_app_scheme();
  quiet_start_up_report();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The program takes no command-line options. Qt and its web engine read theirs from the
  // arguments of the application object (a debugging port through which anyone on this machine
  // could drive the page and its channel, among them), so that object gets the program's name and
  // the engine switches the program chooses only.
  static const EngineStart engine = engine_start("pliantora", std::getenv(kEngineFlagsVariable));
  if (engine.variable) qputenv(kEngineFlagsVariable, QByteArray::fromStdString(*engine.variable));
  static std::vector<std::string> qt_args = engine.arguments;
  static std::vector<char*> qt_argv;
  qt_argv.reserve(qt_args.size() + 1);
  for (std::string& a : qt_args) qt_argv.push_back(a.data());
  qt_argv.push_back(nullptr);
  static int qt_argc = static_cast<int>(qt_args.size());
  host->app_ = std::make_unique<QApplication>(qt_argc, qt_argv.data());
  QApplication::setApplicationName(QString::fromStdString(host->context_.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(host->context_.version));
  QApplication::setDesktopFileName(QString::fromStdString(host->context_.identifier));
  QApplication::setQuitOnLastWindowClosed(true);
  load_qt_translations();
  answer_relay();
  host->dialogs_ = make_dialog_provider(host->profile_folder().toStdString() + "/last-dialog-folder");
  register_core_services(*host);

  // From here on the failure is reported while the application object still lives.
  auto failed = [this](const Err& e) {
    if (report_failure_) report_failure_(e.text);
    return e;
  };
  host->plugins_ = std::move(plugins_);
  std::string page_script;
  for (auto& p : host->plugins_) {
    if (auto ok = p->setup(*host); !ok) return failed(ok.err());
    if (host->early_exit_) return host;
    page_script += p->page_script();
  }
  if (auto ok = host->create_window(page_script); !ok) return failed(ok.err());
  return host;
}

Status Host::create_window(const std::string& page_script) {
  if (sandbox_needs_disabling())
    return Err{"the web view cannot run as root with its sandbox; set QTWEBENGINE_DISABLE_SANDBOX=1"};
  const WindowConfig& cfg = context_.windows.front();

  // A named profile keeps local storage (the recovery snapshot, panel layout) across restarts.
  profile_ = new QWebEngineProfile(QStringLiteral("main"));
  QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  profile_->setPersistentStoragePath(profile_folder());
  profile_->setCachePath(cache + "/" + QString::fromStdString(context_.identifier) + "/webview");
  profile_->installUrlSchemeHandler(kScheme, new AssetSchemeHandler(context_, profile_));
  // Files are written only through the file service, on paths the user picked.
  QObject::connect(profile_, &QWebEngineProfile::downloadRequested, profile_,
                   [](QWebEngineDownloadRequest* download) { download->cancel(); });

  window_ = new MainWindow(cfg.label, [this] { return on_close_request(); });
  auto* view = new QWebEngineView(window_);
  auto* page = new LockedPage(profile_, view);
  page->use_dialogs(dialogs_.get(), window_);
  view->setPage(page);
  view->setContextMenuPolicy(Qt::NoContextMenu);  // it offers Back, Reload and View source
  window_->set_view(view);
  QColor background(cfg.background.r, cfg.background.g, cfg.background.b, cfg.background.a);
  page->setBackgroundColor(background);

  QWebEngineSettings* s = page->settings();
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
  // Dropped files reach the page's drop events but never replace the page.
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);

  channel_ = new QWebChannel(page);
  channel_object_ = new HostChannel(
      *this, key_, [page] { return is_app_origin(page->url()); }, channel_);
  channel_->registerObject(QStringLiteral("pliantora"), channel_object_);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);

  QWebEngineScript script;
  script.setName(QStringLiteral("pliantora-host"));
  script.setSourceCode(QString::fromStdString(channel_script(key_, cfg.label) + page_script));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);

  // A crashed page can no longer answer a close request, and its unsaved work may live on in the
  // recovery snapshot only: from now on the host asks itself before the window closes.
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] {
    bool waiting = close_wait_ != nullptr;
    drop_listeners();
    page_gone_ = true;
    if (waiting) ask_before_closing();
  });
  QObject::connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (ok) page_gone_ = false;
  });

  window_->setWindowTitle(QString::fromStdString(cfg.title));
  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, background);
  window_->setPalette(palette);
  window_->setAutoFillBackground(true);
  window_->setMinimumSize(cfg.min_width, cfg.min_height);
  window_->resize(cfg.width, cfg.height);
  // On a screen too small for the configured size the window takes the room there is, placed on
  // screen, rather than running past its edges.
  if (QScreen* screen = window_->screen()) {
    window_->winId();  // the native window knows its decorations where the system tells them early
    QMargins frame = window_->windowHandle() ? window_->windowHandle()->frameMargins() : QMargins();
    QRect at = initial_window_geometry({cfg.width, cfg.height}, {cfg.min_width, cfg.min_height},
                                       screen->availableGeometry(), frame);
    window_->resize(at.size());
    if (cfg.center) window_->move(at.topLeft() - QPoint(frame.left(), frame.top()));
  }
  view->load(QUrl(QString::fromLatin1(kStartUrl)));
  if (cfg.visible) window_->show();
  if (cfg.focus) window_->activateWindow();
  return {};
}

QString Host::profile_folder() const {
  QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return data + "/" + QString::fromStdString(context_.identifier) + "/webview";
}

Host::~Host() {
  // A save the page started just before the window went must still reach the disk.
  TaskRuntime::shared().wait_idle(10000);
  delete window_.data();
  delete profile_;
}

int Host::run() {
  if (early_exit_) return *early_exit_;
  end_on_termination_signals([this] { end_for_system(); });
  return app_->exec();
}

void Host::end_for_system() {
  if (!window_) return QCoreApplication::quit();
  auto to = page_gone_ ? std::vector<Listener>{} : listeners_for(kCloseRequestedEvent, window_->label());
  if (to.empty()) return window_->destroy_window();
  // The unsaved work lives on in the recovery snapshot: the page asks nothing, writes the snapshot
  // its timer still waits for and destroys the window; a page that takes longer is not waited for.
  close_wait_.reset();
  QTimer::singleShot(kEndingWaitMs, this, [this] {
    if (window_) window_->destroy_window();
  });
  auto unhandled = std::make_shared<int>(static_cast<int>(to.size()));
  emit_event(to, kCloseRequestedEvent, Json{{"ending", true}}, [this, unhandled](long long event_id, bool handled) {
    if (handled) return;
    unlisten(kCloseRequestedEvent, event_id);  // a listener of a page that is gone
    if (--*unhandled == 0 && window_) window_->destroy_window();
  });
}

MainWindow* Host::window(const std::string& label) const {
  if (window_ && window_->label() == label) return window_.data();
  return nullptr;
}

void Host::register_command(const std::string& identifier, PluginHandler handler) {
  commands_[identifier] = std::move(handler);
}

long long Host::listen(std::string event, std::string target_label, long long handler) {
  long long id = next_event_id_++;
  listeners_.push_back({id, std::move(event), std::move(target_label), handler});
  return id;
}

void Host::unlisten(const std::string& event, long long event_id) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.event == event && l.event_id == event_id; });
}

std::vector<Host::Listener> Host::listeners_for(const std::string& event, const std::string& label) const {
  std::vector<Listener> out;
  for (const auto& l : listeners_)
    if (l.event == event && (l.target_label.empty() || l.target_label == label)) out.push_back(l);
  return out;
}

void Host::drop_listeners() {
  listeners_.clear();
  deliveries_.clear();
  withdrawn_.clear();
  close_wait_.reset();
}

std::vector<int> Host::emit_event(const std::vector<Listener>& to, const std::string& event, const Json& payload,
                                  const std::function<void(long long, bool)>& on_delivered) {
  std::vector<int> made;
  if (!channel_object_) return made;
  QString name = QString::fromStdString(event), body = QString::fromStdString(write_json(payload));
  for (const auto& l : to) {
    int delivery = next_delivery_++;
    deliveries_[delivery] = {l.event_id, on_delivered};
    made.push_back(delivery);
    emit channel_object_->event(static_cast<double>(l.handler), name, static_cast<double>(l.event_id), body, delivery);
  }
  return made;
}

bool Host::handle_delivered(int delivery, bool handled) {
  bool wanted = withdrawn_.erase(delivery) == 0;
  auto it = deliveries_.find(delivery);
  if (it == deliveries_.end()) return wanted;
  auto [event_id, callback] = std::move(it->second);
  deliveries_.erase(it);
  if (callback) callback(event_id, handled);
  return wanted;
}

void Host::ask_before_closing() {
  if (asking_) return;
  asking_ = true;
  MessageRequest q{kUnansweredCloseQuestion, "Pliantora", "warning", "YesNo", "", ""};
  dialogs_->message(window_.data(), q, [this](const std::string& pressed) {
    asking_ = false;
    if (pressed == "Yes" && window_) window_->destroy_window();
  });
}

bool Host::on_close_request() {
  if (close_wait_ || asking_) return false;  // the previous request is still being decided
  if (page_gone_) {
    ask_before_closing();
    return false;
  }
  auto to = listeners_for(kCloseRequestedEvent, window_ ? window_->label() : "main");
  if (to.empty()) return true;

  auto wait = std::make_shared<CloseWait>();
  wait->remaining = static_cast<int>(to.size());
  close_wait_ = wait;
  QTimer::singleShot(kCloseAckMs, this, [this, wait] {
    if (close_wait_ != wait) return;
    close_wait_.reset();
    // The page did not answer: ask here, so a hung page cannot keep the window open. This close
    // is the host's now: the page, once free, does not take it up again (and ask unasked).
    for (int d : wait->deliveries)
      if (deliveries_.contains(d)) withdrawn_.insert(d);
    ask_before_closing();
  });
  wait->deliveries = emit_event(to, kCloseRequestedEvent, nullptr, [this, wait](long long event_id, bool handled) {
    if (close_wait_ != wait) return;
    if (handled) {
      close_wait_.reset();  // the page's handler decides now
      return;
    }
    unlisten(kCloseRequestedEvent, event_id);  // a listener of a page that is gone
    if (--wait->remaining == 0) {
      close_wait_.reset();
      if (window_) window_->destroy_window();
    }
  });
  return false;
}

void Host::handle_call(const QString& id, const QString& name, const QString& payload, bool bytes,
                       const QString& headers) {
  const std::string command = name.toStdString();
  QPointer<HostChannel> channel = channel_object_;
  Answer answer([channel, id](bool ok, std::string json) {
    QMetaObject::invokeMethod(
        answer_relay(),
        [channel, id, ok, json = std::move(json)] {
          if (channel) channel->answer(id, ok, json);
        },
        Qt::QueuedConnection);
  });

  CallPayload body;
  if (bytes) {
    auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return answer.reject("the request body is not valid Base64");
    body = CallPayload::bytes((*decoded).toStdString());
  } else {
    body = CallPayload::json(payload.toStdString());
  }

  // Handlers run on the window's thread: an exception must end the call, never the program.
  Answer keep = answer;
  if (!command.starts_with("plugin:")) {
    run_guarded(command, keep, [&] {
      if (!handler_ || !handler_(CommandCall{command, std::move(body), std::move(answer)}))
        keep.reject(command_not_found(command));
    });
    return;
  }

  MainWindow* w = window_.data();
  CallOrigin origin{w && w->view() && is_app_origin(w->view()->page()->url()), w ? w->label() : ""};
  if (auto verdict = judge_plugin_call(context_.access, command, origin); !verdict)
    return answer.reject(verdict.error());
  auto handler = commands_.find(command);
  if (handler == commands_.end()) return answer.reject("Command " + command + " not implemented");
  Json header_values = Json::object();
  if (auto parsed = read_json(headers.toStdString()); parsed && parsed.value().is_object())
    header_values = std::move(parsed.value());
  std::string short_name = command.substr(command.find('|') + 1);
  run_guarded(command, keep, [&] {
    handler->second(*this, PluginCall{short_name, std::move(body), std::move(header_values), std::move(answer)});
  });
}

}  // namespace pliantora::host
