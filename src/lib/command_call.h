// A command call as the host hands it over: name, arguments and the handle that answers the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "platform/result.h"

namespace pliantora {

/// What the page sent as arguments: JSON text of an object, or raw bytes (a file body).
struct CallPayload {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  std::string data = "{}";

  static CallPayload json(std::string text) { return {Kind::Json, std::move(text)}; }
  static CallPayload bytes(std::string raw) { return {Kind::Bytes, std::move(raw)}; }
};

/// Answers the page's call exactly once, from any thread. Copies share the one answer.
class Answer {
 public:
  /// Receives (ok, JSON text): the result, or the error as a JSON string.
  using Sink = std::function<void(bool ok, std::string json)>;

  explicit Answer(Sink sink);
  void resolve(const Json& value) const;
  void reject(const std::string& text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// Reads named arguments the way every command does, with the host's error texts.
class ArgReader {
 public:
  ArgReader(std::string command, CallPayload payload);

  /// Only a JSON string is accepted, the empty string included.
  Result<std::string> string(std::string_view key);
  /// Any JSON value, null included.
  Result<Json> value(std::string_view key);
  /// A member that may be absent: null when it is absent or null.
  Result<Json> optional(std::string_view key);
  /// An integer from 0 to 4294967295.
  Result<std::uint32_t> u32(std::string_view key);
  /// Any JSON number, as a double. Convert it further only through `to_int`.
  Result<double> f64(std::string_view key);

  const std::string& command() const { return command_; }

 private:
  Result<Json*> member(std::string_view key);
  std::string prefix(std::string_view key) const;

  std::string command_;
  CallPayload payload_;
  bool parsed_ = false;
  std::string parse_error_;
  Json args_;
};

/// "invalid type: integer `5`, expected a string" and the like.
std::string type_error(const Json& found, std::string_view expected);

/// A number from the page as an int (truncated toward zero), or nothing when it is not finite or
/// lies outside the int range: converting such a number would be undefined behaviour.
std::optional<int> to_int(double value);

}  // namespace pliantora
