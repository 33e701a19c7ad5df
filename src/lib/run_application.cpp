#include "run_application.h"

#include <QApplication>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "config/generated_context.h"
#include "host/dialog_provider.h"
#include "host/host.h"
#include "host/main_window.h"
#include "host/plugins/plugins.h"
#include "lib/dispatcher.h"
#include "lib/exit_cleanup.h"
#include "lib/prepared_update.h"
#include "lib/process_environment.h"
#include "platform/thread.h"

namespace pliantora {
namespace {

constexpr int kStartFailed = 101;
constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;

std::atomic<bool> g_starting{true};
QtMessageHandler g_previous_handler = nullptr;

// The error stream first (tests and terminals read it), then, where a window can still be shown,
// a box: a user who started the program from a menu sees no error stream.
[[noreturn]] void fail_start(const std::string& description, bool show_box = false) {
  const std::string text = "Pliantora 启动失败: " + description;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (show_box && qobject_cast<QApplication*>(QCoreApplication::instance())) host::show_start_failure(text);
  std::_Exit(kStartFailed);
}

// Qt reports what stops it from building the window (no display, no platform plug-in) as a
// fatal message; during start-up that is our failed start.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && g_starting) fail_start(message.toStdString());
  if (g_previous_handler) return g_previous_handler(type, context, message);
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

void activate_main_window(host::Host& app, const std::vector<std::string>&, const std::string&) {
  host::MainWindow* window = app.window("main");
  if (!window) return;
  window->show();
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->raise();
  window->activateWindow();
}

int run_application(int argc, char** argv) {
  // The command line as started: the GUI toolkit takes its own options out of argv later.
  auto process = std::make_shared<ProcessEnvironment>(ProcessEnvironment::from_argv(argc, argv));
  g_previous_handler = qInstallMessageHandler(on_qt_message);

  auto created = host::AppBuilder::create();
  if (!created) fail_start(created.error());
  host::AppBuilder& builder = created.value();
  builder.manage(std::move(process));
  builder.manage(std::make_shared<ExitCleanUp>());
  builder.plugin(host::single_instance_plugin(&activate_main_window));
  builder.plugin(host::dialog_plugin());
  builder.plugin(host::fs_plugin());
  builder.plugin(host::updater_plugin());
  builder.manage(std::make_shared<PreparedUpdate>());

  CommandEnv env;
  env.scope = builder.scope();
  env.state = builder.state();
  // Lives until the process ends, and with it the scope and the state it shares: detached tasks
  // refer to them, and a task may still run after the shutdown stopped waiting for it.
  static const Dispatcher* dispatcher = new Dispatcher(desktop_commands(), env);
  builder.invoke_handler([](CommandCall&& call) { return dispatcher->invoke_handler(std::move(call)); });
  builder.on_start_failure([](const std::string& description) { fail_start(description, true); });

  std::optional<GeneratedContext> context;
  std::string fault;
  auto started = platform::run_on_new_thread("build_context", kContextThreadStack, [&] {
    try {
      context = build_generated_context(embedded_assets());
    } catch (const std::exception& e) {
      fault = e.what();
    } catch (...) {
      fault = "unknown error";
    }
  });
  if (!started) {
    std::cerr << "unable to create thread with 8MiB stack: " << started.error() << std::endl;
    return kStartFailed;
  }
  if (!context) {
    std::cerr << "building the generated context failed: " << fault << std::endl;
    return kStartFailed;
  }

  auto app = builder.build(std::move(*context), std::vector<std::string>(argv, argv + argc));
  if (!app) fail_start(app.error());
  if (auto code = app.value()->early_exit()) return *code;
  g_starting = false;
  return app.value()->run();
}

}  // namespace pliantora
