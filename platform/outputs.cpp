// What an output in the making does alike on every system: it owns its file
// and its names, and discards them unless it was named.

#include "platform/outputs.hpp"

#include <random>
#include <utility>

#include "platform/temporary_name.hpp"

namespace dsplift::platform {

// Twelve random hex digits: no run of ours and no user file is likely to hold
// the name, and it says what it is should a crash ever leave it.
std::string temporary_name() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr std::string_view HEX = "0123456789abcdef";
  std::string name{TEMPORARY_NAME_PREFIX};
  std::uint64_t bits = random();
  for (int i = 0; i < 12; ++i, bits >>= 4) name += HEX[bits & 0xF];
  return name;
}

PendingOutput::~PendingOutput() { discard(); }

PendingOutput::PendingOutput(PendingOutput&& other) noexcept : state_(std::exchange(other.state_, {})) {}

PendingOutput& PendingOutput::operator=(PendingOutput&& other) noexcept {
  if (this != &other) {
    discard();
    state_ = std::exchange(other.state_, {});
  }
  return *this;
}

}  // namespace dsplift::platform
