// libFuzzer target of the strict JSON reader: any bytes either get a described refusal, or a value
// that the writer writes and the reader takes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/json.h"
#include "lib/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = pliantora::read_json(text);
  if (!read) {
    // Every refusal says what and where.
    if (read.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  // Only UTF-8 is JSON.
  if (!pliantora::utf8_valid(text)) std::abort();
  std::string once = pliantora::write_json(read.value());
  auto again = pliantora::read_json(once);
  if (!again || pliantora::write_json(again.value()) != once) std::abort();
  return 0;
}
