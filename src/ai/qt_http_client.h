// The HTTP exchange on Qt Network, run in a local event loop of the calling thread.
#pragma once

#include "http_client.h"

namespace pliantora::ai {

/// Needs a QCoreApplication. Proxies come from the system configuration; certificates are judged
/// by Qt's defaults, with no way to ignore their errors.
class QtHttpClient final : public HttpClient {
 public:
  HttpAnswer send(const HttpCall& call) override;
};

}  // namespace pliantora::ai
