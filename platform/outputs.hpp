#pragma once

// Output files that get their name only once complete.
//
// An output is written into a file that has no name (where the system makes
// such files) or a temporary name of the tool's own, and only then named:
// whatever was at the name before is replaced in one step, never written
// through, and stays as it was on any failure. Creating and writing may
// happen on any thread; naming happens on the run's own thread, in order.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace dsplift::platform {

// The folder every output of a run goes into, opened once, so that a folder
// renamed or replaced during the run changes neither where a name lands nor
// which name is removed. `prefix` is the outputs' names up to and including
// their last '/': empty for the current folder. Where it cannot be opened
// every output in it is refused, as creating the file would be.
class OutputFolder {
 public:
  explicit OutputFolder(std::string prefix);

  // Whether outputs here are made in a form that leaves nothing behind
  // however the run ends (a file without a name on POSIX; on Windows, a file
  // marked for deletion from the moment it exists, which a hard link names),
  // which workers may then make side by side: a run goes in order where they
  // are not.
  [[nodiscard]] bool allows_writing_ahead() const { return writing_ahead_; }
  const std::string& prefix() const { return prefix_; }
  const File& handle() const { return handle_; }

 private:
  std::string prefix_;
  File handle_;                 // the folder itself
  bool writing_ahead_ = false;  // see allows_writing_ahead
};

// How much of a name is its folder: up to and including its last '/', and
// on Windows at least a leading drive ("Z:music" is "music" in drive Z's own
// current folder). What follows names the file in that folder.
[[nodiscard]] std::size_t folder_part_length(std::string_view name);

// Of an output name, the part that names the file in its folder.
[[nodiscard]] std::string_view name_in_folder(std::string_view output_name);

// The temporary names the tool gives files: always the same length, however
// long the output's name, so that one fits wherever an output fits.
inline constexpr std::string_view TEMPORARY_NAME_PREFIX = ".dsplift-partial-";
[[nodiscard]] std::string temporary_name();

namespace detail {
// What each system keeps of an output in the making; only the platform layer
// looks inside.
struct OutputState {
  File::Native folder = File::INVALID;  // the output folder's handle, not owned
  File file;                            // the file being written
  std::string name;                     // its name in the output folder
  std::string temporary_name;           // a name it has meanwhile, where it has one
  int cleanup_slot = -1;                // where that name is registered for removal
  File replaced;                        // what the name held, kept open so that freeing it waits for this close
};
}  // namespace detail

// An output file in the making. Destroyed before it is named, it is
// discarded: an unnamed file vanishes, a temporary name is removed.
class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  PendingOutput(PendingOutput&& other) noexcept;
  PendingOutput& operator=(PendingOutput&& other) noexcept;

  explicit operator bool() const { return static_cast<bool>(state_.file); }

 private:
  friend detail::OutputState& state_of(PendingOutput& output);
  detail::OutputState state_;
};

// Whether `name` in `folder` may become an output, as creating the file over
// it once allowed: not when it is a directory, an existing file the user may
// not write, a name the system reserves for a device (Windows), or a file
// held open so that it cannot be replaced (Windows). Nothing is opened for
// writing or changed.
[[nodiscard]] bool may_become_output(const OutputFolder& folder, std::string_view name);

// Makes an output file that is to become `name` in `folder`. Nothing at the
// name is opened or changed. Refused in a folder where no file can be made.
// What is at the name is looked at when the file is named (publish refuses
// what may_become_output refuses), or once a stream fails, to tell which
// failure came first; where looking costs nothing, it is done here already.
// Safe on any thread where the folder allows writing ahead.
[[nodiscard]] PendingOutput create_output(const OutputFolder& folder, std::string_view name);

// Writes every byte, or reports that it could not.
[[nodiscard]] bool write_all(PendingOutput& output, std::span<const std::byte> bytes);

enum class PublishStatus {
  published,  // the complete file now has its name
  refused,    // what is at the name cannot be replaced; it is left as it was
  failed,     // the file could not be completed (a write or the close failed)
};

// Gives the complete file its name: a new name is linked; an existing name
// (a file, a link, a FIFO, anything but a directory) is replaced in one step.
// On failure before the name is given, the file is discarded and the name
// left as it was. A close that fails once the name is given is `failed`,
// and the file keeps the name: what the name held is gone by then. The
// replaced file, if any, stays held by `output` (take_replaced). Only the
// run's own thread names outputs.
[[nodiscard]] PublishStatus publish(const OutputFolder& folder, PendingOutput& output);

// What the output's name held before it was named, kept open so that its
// blocks are freed only when the caller closes it; empty where nothing of
// the kind was held.
[[nodiscard]] File take_replaced(PendingOutput& output);

// Removes the unnamed file and its temporary name, if any.
void discard(PendingOutput& output) noexcept;

}  // namespace dsplift::platform
