// Outcome of an operation that can fail: a value or an error text, never an exception.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace pliantora {

/// An error as shown to the user: the text, plus the system error code when one caused it.
struct Err {
  std::string text;
  int code = 0;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const Err& err() const { return std::get<1>(v_); }
  const std::string& error() const { return err().text; }

 private:
  std::variant<T, Err> v_;
};

/// A step that gives nothing on success.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Err error) : error_(std::move(error)), failed_(true) {}
  static Status Ok() { return {}; }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Err& err() const { return error_; }
  const std::string& error() const { return error_.text; }

 private:
  Err error_;
  bool failed_ = false;
};

}  // namespace pliantora
