// "single-instance": the first process holds a per-user lock and listens on a private local
// socket; a later process finds the lock taken, hands its working folder and arguments to the
// first one and ends with status 0 without opening anything.
#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <iostream>

#include "lib/exit_cleanup.h"
#include "lib/json.h"
#include "platform/instance_lock.h"
#include "plugins.h"

namespace pliantora::host {
namespace {

constexpr int kFindAttempts = 40;
constexpr int kFindPauseMs = 25;
constexpr int kHandOverLimitMs = 10000;
constexpr qint64 kMessageLimit = 1 << 20;

void hand_over(const QString& socket_path, int argc, char** argv) {
  QLocalSocket socket;
  bool connected = false;
  for (int i = 0; i < kFindAttempts && !connected; ++i) {
    socket.connectToServer(socket_path);
    connected = socket.waitForConnected(kFindPauseMs);
    if (!connected) {
      socket.abort();
      QThread::msleep(kFindPauseMs);
    }
  }
  if (!connected) return;  // the first process has not opened its hand-over yet: nothing is handed
  Json args = Json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  Json message = {{"cwd", QDir::currentPath().toStdString()}, {"args", args}};
  socket.write(QByteArray::fromStdString(write_json(message) + "\n"));
  socket.waitForBytesWritten(kHandOverLimitMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kHandOverLimitMs);
}

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondLaunchCallback callback) : callback_(std::move(callback)) {}
  std::string name() const override { return "single-instance"; }

  Status setup(Host& host) override {
    const std::string& id = host.context().identifier;
    auto folder = platform::private_runtime_folder(id);
    if (!folder) return folder.err();
    auto lock = platform::InstanceLock::acquire(folder.value() + "/" + id + ".lock");
    if (!lock) return lock.err();
    QString socket_path = QString::fromStdString(folder.value() + "/" + id + ".sock");
    if (lock.value()->state() == platform::InstanceLock::State::HeldElsewhere) {
      QStringList argv = host.app().arguments();
      std::vector<std::string> raw;
      std::vector<char*> ptrs;
      for (const auto& a : argv) raw.push_back(a.toStdString());
      for (auto& a : raw) ptrs.push_back(a.data());
      hand_over(socket_path, static_cast<int>(ptrs.size()), ptrs.data());
      host.end_start(0);
      return {};
    }
    lock_ = std::move(lock.value());
    // We hold the lock, so a socket file left there belongs to a process that is gone.
    QLocalServer::removeServer(socket_path);
    server_ = new QLocalServer(&host);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket_path)) {
      std::cerr << "Pliantora: second launches cannot hand over: " << server_->errorString().toStdString() << "\n";
      return {};
    }
    QObject::connect(server_, &QLocalServer::newConnection, server_, [this, &host] { accept(host); });
    if (auto cleanup = host.state().get<ExitCleanUp>())
      cleanup->add({[this] { on_main_thread([this] { stand_down(); }); }, [this] { on_main_thread([this] { rearm(); }); }});
    lock_path_ = folder.value() + "/" + id + ".lock";
    socket_path_ = socket_path;
    return {};
  }

 private:
  void accept(Host& host) {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      // Only this user's own processes may hand over.
      if (platform::peer_user_id(static_cast<int>(socket->socketDescriptor())) != platform::current_user_id()) {
        socket->abort();
        continue;
      }
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, &host, socket, buffer] {
        buffer->append(socket->readAll());
        int nl = buffer->indexOf('\n');
        if (nl < 0 && buffer->size() < kMessageLimit) return;
        auto message = read_json(std::string_view(buffer->constData(), static_cast<std::size_t>(nl < 0 ? 0 : nl)));
        std::vector<std::string> args;
        std::string cwd;
        if (message && message.value().is_object()) {
          const Json& m = message.value();
          if (m.contains("cwd") && m["cwd"].is_string()) cwd = m["cwd"].get<std::string>();
          if (m.contains("args") && m["args"].is_array())
            for (const auto& a : m["args"])
              if (a.is_string()) args.push_back(a.get<std::string>());
        }
        buffer->clear();
        socket->disconnectFromServer();
        callback_(host, std::move(args), std::move(cwd));
      });
    }
  }

  // Before an installer starts: let the program it starts again become the first instance.
  void stand_down() {
    server_->close();
    QLocalServer::removeServer(socket_path_);
    lock_.reset();
  }

  // The installer did not start, so this stays the first instance.
  void rearm() {
    auto lock = platform::InstanceLock::acquire(lock_path_);
    if (!lock || lock.value()->state() != platform::InstanceLock::State::Owner) {
      std::cerr << "Pliantora: second launches cannot hand over any more\n";
      return;
    }
    lock_ = std::move(lock.value());
    QLocalServer::removeServer(socket_path_);
    if (!server_->listen(socket_path_))
      std::cerr << "Pliantora: second launches cannot hand over: " << server_->errorString().toStdString() << "\n";
  }

  // The server belongs to the main thread; the update client calls from one of its own.
  void on_main_thread(std::function<void()> step) {
    if (QThread::currentThread() == server_->thread())
      step();
    else
      QMetaObject::invokeMethod(server_, step, Qt::BlockingQueuedConnection);
  }

  SecondLaunchCallback callback_;
  std::string lock_path_;
  QString socket_path_;
  std::unique_ptr<platform::InstanceLock> lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondLaunchCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace pliantora::host
