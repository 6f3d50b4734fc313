#include "archive/read_window.hpp"

#include <algorithm>

namespace dsplift {

ReadWindow::ReadWindow(const platform::File& file, std::size_t capacity) : file_(&file), capacity_(capacity) {}

std::optional<platform::Failure> ReadWindow::read(std::uint64_t position, std::span<std::byte> out) {
  if (!holds(position, out.size()) && worth_filling(position, out.size())) fill(position);
  walked_ = true;
  next_ = position + out.size();
  if (!holds(position, out.size())) return platform::read_at(*file_, position, out);
  const std::byte* from = bytes_.get() + (position - start_);
  std::copy(from, from + out.size(), out.begin());
  return std::nullopt;
}

// Every byte of the window is read from the file before it is served, so it
// is never set first: setting it would touch every page for nothing.
void ReadWindow::take_memory_now() {
  if (!bytes_) bytes_ = std::make_unique_for_overwrite<std::byte[]>(capacity_);  // NOLINT(modernize-avoid-c-arrays)
}

bool ReadWindow::holds(std::uint64_t position, std::size_t size) const {
  return position >= start_ && position - start_ <= held_ && size <= held_ - (position - start_);
}

bool ReadWindow::worth_filling(std::uint64_t position, std::size_t size) const {
  // A large read gains nothing from a detour through the window, and reads
  // that jump about would each refill it for a few bytes: only short steps
  // forward from the last read are read ahead.
  if (size > capacity_ / 4 || position >= past_end_) return false;
  return !walked_ || (position >= next_ && position - next_ <= capacity_);
}

void ReadWindow::fill(std::uint64_t position) {
  take_memory_now();
  start_ = position;
  held_ = 0;
  const auto failed = platform::read_at(*file_, position, std::span(bytes_.get(), capacity_));
  if (!failed) {
    held_ = capacity_;
  } else if (!failed->error) {
    // The file ends inside this block, so every block from here on would
    // too; reads there go straight to the file.
    past_end_ = std::min(past_end_, position);
  }
}

}  // namespace dsplift
