// One HTTPS GET on a network manager of its own, waited for on the calling thread: system proxy
// settings, server certificates and host names always verified, at most 10 redirects and never
// from https to http.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace pliantora::updates {

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  std::string extra_ca_pem;  ///< trusted beside the system's authorities
  /// Limit on the whole request, from connecting until the body is read.
  std::optional<std::chrono::milliseconds> deadline;
  /// Limit on the time without a byte arriving; a slow but moving transfer goes on.
  std::optional<std::chrono::milliseconds> stall;
  /// The body may not grow past this; an announced length above it fails at once.
  std::uint64_t body_limit = std::numeric_limits<std::uint64_t>::max();
  std::string body_limit_text;
  std::size_t reserve = 0;  ///< bytes to set aside for the body up front
};

struct HttpResult {
  enum class Failure {
    None,
    Transport,  ///< no answer: connection, TLS, time-out, redirects
    Body,       ///< a 2xx answer whose body could not be read whole
    TooLarge,   ///< the body passed body_limit
  };
  Failure failure = Failure::None;
  std::string error;
  int status = 0;  ///< the final status; the body is read only for 2xx other than 204
  std::string body;
};

HttpResult http_get(const HttpRequest& request);

}  // namespace pliantora::updates
