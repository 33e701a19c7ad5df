// Optional members of an options object, with the argument reader's type errors.
#pragma once

#include <optional>
#include <string>

#include "lib/command_call.h"

namespace pliantora::host {

class OptionFields {
 public:
  /// `value` is the options argument; null or absent members read as missing.
  OptionFields(const Json& value, std::string prefix) : value_(value), prefix_(std::move(prefix)) {}

  bool is_object_or_null() const { return value_.is_object() || value_.is_null(); }
  Result<std::optional<std::string>> string(const char* field) const {
    const Json* m = find(field);
    if (!m) return std::optional<std::string>{};
    if (!m->is_string()) return Err{prefix_ + "field `" + field + "`: " + type_error(*m, "a string")};
    return std::optional<std::string>(m->get<std::string>());
  }
  Result<bool> boolean(const char* field, bool fallback) const {
    const Json* m = find(field);
    if (!m) return fallback;
    if (!m->is_boolean()) return Err{prefix_ + "field `" + field + "`: " + type_error(*m, "a boolean")};
    return m->get<bool>();
  }
  const Json* find(const char* field) const {
    if (!value_.is_object()) return nullptr;
    auto it = value_.find(field);
    if (it == value_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  const std::string& prefix() const { return prefix_; }

 private:
  const Json& value_;
  std::string prefix_;
};

}  // namespace pliantora::host
