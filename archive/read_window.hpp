#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/files.hpp"

namespace dsplift {

// Bytes of the archive read ahead of their use. A run walks each region of
// the archive (the entry table, the DSP headers, the sample data) forward in
// small steps; serving those steps from one block read saves a system call
// per stream. Each region gets a window of its own: one buffer shared by the
// regions would be thrown away at every switch between them.
//
// A window answers exactly as a direct read would. Whatever it cannot serve
// from a block it read in full goes to the file directly, so where the
// archive ends or fails to read, the answer is the file's own. What it holds
// stays as read: the archive is taken not to change while a run reads it.
class ReadWindow {
 public:
  ReadWindow(const platform::File& file, std::size_t capacity);

  [[nodiscard]] std::optional<platform::Failure> read(std::uint64_t position, std::span<std::byte> out);

  // Allocates the window now rather than at its first fill.
  void take_memory_now();

 private:
  bool holds(std::uint64_t position, std::size_t size) const;
  bool worth_filling(std::uint64_t position, std::size_t size) const;
  void fill(std::uint64_t position);

  const platform::File* file_;
  std::size_t capacity_;
  // Allocated at the first fill, and never filled with zeros first: a block
  // of a size known only at run time, which std::array cannot be.
  std::unique_ptr<std::byte[]> bytes_;  // NOLINT(modernize-avoid-c-arrays)
  std::uint64_t start_ = 0;             // bytes_[0, held_) are the file's bytes from start_ on
  std::size_t held_ = 0;
  bool walked_ = false;                  // whether next_ is set
  std::uint64_t next_ = 0;               // where the last read ended
  std::uint64_t past_end_ = UINT64_MAX;  // a fill from here on would run off the end of the file
};

}  // namespace dsplift
