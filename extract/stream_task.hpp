#pragma once

#include <cstdint>
#include <string>

#include "archive/sound_archive.hpp"

namespace dsplift {

// One stream to write: its index, its record as read from the table, and
// the name its output takes in the output folder.
struct StreamTask {
  std::int32_t index = 0;
  StreamEntry entry{};
  std::string name;
};

}  // namespace dsplift
