// Our web-view host: the application builder with plug-ins, managed state and the command
// handler; the built application with its window "main", web view, command channel and event loop.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "channel.h"
#include "config/generated_context.h"
#include "lib/dispatcher.h"
#include "lib/file_scope.h"
#include "lib/managed_state.h"

class QApplication;
class QWebEngineProfile;
class QWebChannel;

namespace pliantora::host {

class Host;
class MainWindow;
class DialogProvider;

/// A plug-in command call, after the access check.
struct PluginCall {
  std::string command;  ///< the part after "|", e.g. "read_text_file"
  CallPayload payload;
  Json headers = Json::object();
  Answer answer;
};
using PluginHandler = std::function<void(Host&, PluginCall)>;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  /// Runs while the application is built, in registration order; an error fails start-up.
  virtual Status setup(Host& host) = 0;
  /// Script the host injects into every page load, after its own.
  virtual std::string page_script() const { return {}; }
};

using CommandHandler = std::function<bool(CommandCall&&)>;

class AppBuilder {
 public:
  /// Draws the channel key; fails only without a system random generator.
  static Result<AppBuilder> create();

  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    state_->manage(std::move(value));
    return *this;
  }
  AppBuilder& invoke_handler(CommandHandler handler);
  /// Called with the description when building fails once the application object exists (so a
  /// box can still be shown); it may end the process.
  AppBuilder& on_start_failure(std::function<void(const std::string&)> report);
  /// Shared with the application and with the command tasks, which may outlive it.
  const std::shared_ptr<ManagedState>& state() { return state_; }
  const std::shared_ptr<FileScope>& scope() { return scope_; }

  /// Builds the application from the context: plug-ins set up in order, then the window and its web
  /// view. `launch_args` are the process's arguments, which only a second launch hands over.
  Result<std::unique_ptr<Host>> build(GeneratedContext context, std::vector<std::string> launch_args);

 private:
  AppBuilder() = default;
  std::string key_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::shared_ptr<ManagedState> state_ = std::make_shared<ManagedState>();
  std::shared_ptr<FileScope> scope_ = std::make_shared<FileScope>();
  CommandHandler handler_;
  std::function<void(const std::string&)> report_failure_;
};

/// The event name of the window close request.
inline constexpr const char* kCloseRequestedEvent = "pliantora://close-requested";

class Host : public QObject, public ChannelReceiver {
  Q_OBJECT

 public:
  ~Host() override;

  /// Runs the event loop on this (the main) thread until the window is gone; gives the exit status.
  int run();

  /// A plug-in ended start-up early (a second launch that handed over).
  void end_start(int exit_code) { early_exit_ = exit_code; }
  std::optional<int> early_exit() const { return early_exit_; }

  const GeneratedContext& context() const { return context_; }
  /// The arguments this process was started with; nothing reads them as options.
  const std::vector<std::string>& launch_arguments() const { return launch_args_; }
  ManagedState& state() { return *state_; }
  FileScope& scope() { return *scope_; }
  DialogProvider& dialogs() { return *dialogs_; }
  QApplication& app() { return *app_; }

  /// The window with this label, or null (not yet created, or destroyed).
  MainWindow* window(const std::string& label) const;

  void register_command(const std::string& identifier, PluginHandler handler);

  // Event listeners registered by the page.
  struct Listener {
    long long event_id;
    std::string event;
    std::string target_label;  ///< "" for any target
    long long handler;
  };
  long long listen(std::string event, std::string target_label, long long handler);
  void unlisten(const std::string& event, long long event_id);
  std::vector<Listener> listeners_for(const std::string& event, const std::string& label) const;
  void drop_listeners();
  /// Sends the event to the given listeners; `on_delivered(handled)` is called per acknowledgement.
  /// Gives the deliveries made.
  std::vector<int> emit_event(const std::vector<Listener>& to, const std::string& event, const Json& payload,
                              const std::function<void(long long event_id, bool handled)>& on_delivered);

  // Called by the channel on the main thread.
  void handle_call(const QString& id, const QString& name, const QString& payload, bool bytes,
                   const QString& headers) override;
  bool handle_delivered(int delivery, bool handled) override;

 private:
  friend class AppBuilder;
  Host() = default;
  Status create_window(const std::string& page_script);
  /// The web profile's own folder (local storage), which also keeps the host's dialog folder.
  QString profile_folder() const;
  /// The window's close request: true lets it close now; otherwise the page or the user is asked.
  bool on_close_request();
  /// Asks the user natively whether to close, for a page that cannot answer.
  void ask_before_closing();
  /// The system asks the program to end: the page stores its pending work, then the window goes.
  void end_for_system();

  struct CloseWait {
    int remaining = 0;
    std::vector<int> deliveries;
  };
  std::shared_ptr<CloseWait> close_wait_;
  bool asking_ = false;     // the host's own question is open
  bool page_gone_ = false;  // the page's process ended and no page has loaded since

  GeneratedContext context_;
  std::vector<std::string> launch_args_;
  std::unique_ptr<QApplication> app_;
  std::shared_ptr<ManagedState> state_;
  std::shared_ptr<FileScope> scope_;
  std::unique_ptr<DialogProvider> dialogs_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  std::string key_;
  std::map<std::string, PluginHandler> commands_;
  std::optional<int> early_exit_;

  QWebEngineProfile* profile_ = nullptr;
  QPointer<MainWindow> window_;
  QWebChannel* channel_ = nullptr;
  QPointer<HostChannel> channel_object_;  // the page can reach this object, so never trust it is alive

  std::vector<Listener> listeners_;
  long long next_event_id_ = 1;
  int next_delivery_ = 1;
  std::map<int, std::pair<long long, std::function<void(long long, bool)>>> deliveries_;
  /// Deliveries the page had not taken when the host withdrew them: a close request the host
  /// asked about itself. The page leaves them unhandled once it takes them.
  std::set<int> withdrawn_;
};

/// The identifier of plug-in command `command` of `plugin`.
inline std::string plugin_id(const std::string& plugin, const std::string& command) {
  return "plugin:" + plugin + "|" + command;
}

}  // namespace pliantora::host
