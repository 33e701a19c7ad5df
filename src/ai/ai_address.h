// The address rules of the AI service: the base address every call goes to, and the scope a
// stored key belongs to.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace pliantora::ai {

inline constexpr char kAddressRefused[] = "接口必须使用 HTTPS，或本机 HTTP；地址中不可包含密钥、查询参数。";

/// A base address split where the path begins: origin "scheme://host[:port]" and the path.
struct ApiAddress {
  std::string origin;
  std::string path;
  std::string text() const { return origin + path; }
};

/// https, or http to a loopback host; no user information, query or fragment. The path loses every
/// trailing "/", then one "/chat/completions" or "/models" (any letter case). Scheme and host come
/// in lower case and the scheme's default port is left out.
Result<ApiAddress> api_base(std::string_view endpoint);

/// The base address without one trailing "/v1" (any letter case): the scope a saved key serves.
Result<std::string> credential_scope(std::string_view endpoint);

}  // namespace pliantora::ai
