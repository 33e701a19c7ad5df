// pliantora-ai-service: the AI service program the desktop side runs for each request on Linux.
// The request arrives on standard input; the reply goes to standard output with exit code 0, or
// the failure's message alone to the error output with exit code 1.
#include <unistd.h>

#include <QCoreApplication>
#include <QNetworkProxyFactory>

#include <cerrno>
#include <string>

#include "ai_service_core.h"
#include "credential_store.h"
#include "platform/file_ops.h"
#include "qt_http_client.h"

namespace {

// Nothing but the reply or the message may reach our two outputs.
void silent(QtMsgType, const QMessageLogContext&, const QString&) {}

std::string read_input() {
  std::string in;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(silent);
  QCoreApplication app(argc, argv);
  QNetworkProxyFactory::setUseSystemConfiguration(true);

  auto store = pliantora::ai::system_credential_store(pliantora::ai::default_credential_folder());
  pliantora::ai::QtHttpClient http;
  auto out = pliantora::ai::serve_ai_request(read_input(), *store, http);
  (void)pliantora::platform::write_whole(pliantora::platform::system_file_ops(), out.ok ? 1 : 2, out.text);
  return out.ok ? 0 : 1;
}
