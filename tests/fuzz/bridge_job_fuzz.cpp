// libFuzzer target of the inbox's job check: any bytes either get one of its refusals, or a job
// whose id is the file's stem and which the writer writes and the reader takes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/inbox_job.h"
#include "lib/utf8.h"

namespace {
constexpr std::string_view kStem = "ai-1734000000123-42";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto job = pliantora::bridge::check_job(bytes, kStem);
  if (!job) {
    const std::string& why = job.error();
    if (why != "stream did not contain valid UTF-8" && why != "联动任务ID不匹配" &&
        why.find(" at line ") == std::string::npos)
      std::abort();
    return 0;
  }
  const pliantora::Json& value = job.value();
  if (!pliantora::utf8_valid(bytes) || !value.is_object() || value.at("id") != kStem) std::abort();
  std::string once = pliantora::write_json(value);
  auto again = pliantora::bridge::check_job(once, kStem);
  if (!again || pliantora::write_json(again.value()) != once) std::abort();
  return 0;
}
