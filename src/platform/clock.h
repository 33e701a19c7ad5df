// Wall clock of the system, injectable so tests can move it (before 1970 included).
#pragma once

#include <cstdint>
#include <optional>

namespace pliantora::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  /// Nanoseconds since 1970-01-01 UTC, or nothing when the clock lies before that.
  virtual std::optional<std::uint64_t> nanos_since_epoch() = 0;
};

Clock& system_clock();

}  // namespace pliantora::platform
