// One HTTP exchange of the AI service, as the service needs it and no more.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace pliantora::ai {

struct HttpCall {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;
  /// Value of the Authorization header.
  std::string authorization;
  /// Sent with Post as "application/json; charset=utf-8".
  std::string body;
  /// The whole exchange ends when this runs out, however slowly the answer keeps arriving.
  std::chrono::milliseconds deadline{90'000};
  /// An answer body longer than this is not kept; the exchange stops and `oversize` is set.
  std::size_t body_limit = 0;
};

struct HttpAnswer {
  /// True for a complete answer with a 2xx status.
  bool ok = false;
  /// The answer's status; 0 when no answer came (time-out, connection, name or certificate failure).
  int status = 0;
  bool oversize = false;
  /// Raw bytes of a successful answer.
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// Never follows a redirection: a 3xx is an answer that failed with its status.
  virtual HttpAnswer send(const HttpCall& call) = 0;
};

}  // namespace pliantora::ai
