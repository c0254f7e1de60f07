// The version every program of this build carries in its logs.
#pragma once

#include <cstdint>

namespace Common {

struct ProgramVersion {
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t build;
};

inline constexpr ProgramVersion kProgramVersion = {1, 0, 100};

}  // namespace Common
