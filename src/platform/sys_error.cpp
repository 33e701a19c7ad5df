#include "sys_error.h"

#include <cstring>

namespace pliantora::platform {

std::string sys_error_text(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

Err sys_error(int code) { return Err{sys_error_text(code), code}; }

}  // namespace pliantora::platform
