// "single-instance": the first process claims the instance (lock and hand-over socket); a later
// process finds it claimed, hands its working folder and arguments to the first one and ends with
// status 0 without opening anything.
#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <iostream>

#include "host/first_instance.h"
#include "lib/exit_cleanup.h"
#include "plugins.h"

namespace pliantora::host {
namespace {

// The hand-over socket belongs to the main thread; the update client calls from one of its own.
void on_main_thread(const std::function<void()>& step) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread())
    step();
  else
    QMetaObject::invokeMethod(app, step, Qt::BlockingQueuedConnection);
}

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondLaunchCallback callback) : callback_(std::move(callback)) {}
  std::string name() const override { return "single-instance"; }

  Status setup(Host& host) override {
    const std::string& id = host.context().identifier;
    auto folder = platform::private_runtime_folder(id);
    if (!folder) return folder.err();
    auto claimed = FirstInstance::claim(folder.value(), id, [this, &host](HandOver message) {
      callback_(host, std::move(message.args), std::move(message.cwd));
    });
    if (!claimed) return claimed.err();
    if (!claimed.value()) {
      hand_over(hand_over_socket(folder.value(), id), {host.launch_arguments(), QDir::currentPath().toStdString()});
      host.end_start(0);
      return {};
    }
    instance_ = std::shared_ptr<FirstInstance>(std::move(claimed.value()));
    if (auto cleanup = host.state().get<ExitCleanUp>()) {
      // Before an installer starts, the program it starts again becomes the first instance; when
      // the start fails this one claims again. The steps may run after this plug-in is gone.
      std::weak_ptr<FirstInstance> weak = instance_;
      cleanup->add({[weak] {
                      on_main_thread([weak] {
                        if (auto i = weak.lock()) i->stand_down();
                      });
                    },
                    [weak] {
                      on_main_thread([weak] {
                        if (auto i = weak.lock(); i && !i->rearm())
                          std::cerr << "Pliantora: second launches cannot hand over any more\n";
                      });
                    }});
    }
    return {};
  }

 private:
  SecondLaunchCallback callback_;
  std::shared_ptr<FirstInstance> instance_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondLaunchCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace pliantora::host
