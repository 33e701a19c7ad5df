// Text of a system error in the form the user sees: "<system message> (os error N)".
#pragma once

#include <string>

#include "result.h"

namespace pliantora::platform {

std::string sys_error_text(int code);

/// An Err carrying the system text and code of `code`.
Err sys_error(int code);

}  // namespace pliantora::platform
