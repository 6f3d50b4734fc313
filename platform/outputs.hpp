#pragma once

// Output files that get their name only once complete.
//
// An output is written into a file that has no name (where the system makes
// such files) or a temporary name of the tool's own, and only then named:
// whatever was at the name before is replaced in one step, never written
// through, and stays as it was on any failure. Creating and writing may
// happen on any thread; naming happens on the run's own thread, in order.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/files.hpp"

namespace dsplift::platform {

// How outputs get their names. The program always takes the first; the
// tests also run the whole suite through the second, the way a folder that
// makes no unnamed files is written.
enum class NamingWay {
  fastest,          // unnamed files where the folder makes them, temporary names elsewhere
  temporary_names,  // every output under a temporary name first, in order
};

// The folder every output of a run goes into, opened once, so that a folder
// renamed or replaced during the run changes neither where a name lands nor
// which name is removed. `prefix` is the outputs' names up to and including
// their last '/': empty for the current folder. Where it cannot be opened
// every output in it is refused, as creating the file would be.
class OutputFolder {
 public:
  explicit OutputFolder(std::string prefix, NamingWay way = NamingWay::fastest);

  // Whether outputs here are made in a form that leaves nothing behind
  // however the run ends (a file without a name on POSIX; on Windows, a file
  // marked for deletion from the moment it exists, which a hard link names),
  // which workers may then make side by side: a run goes in order where they
  // are not.
  [[nodiscard]] bool allows_writing_ahead() const { return writing_ahead_; }
  // Whether an unnamed file here is linked by itself rather than through
  // /proc (POSIX).
  [[nodiscard]] bool links_unnamed_files_itself() const { return links_itself_; }
  // Whether the folder's names can be neither removed nor replaced
  // (append-only or immutable), so that an existing name is refused.
  [[nodiscard]] bool keeps_its_names() const { return keeps_names_; }
  // Why the folder could not be opened, where it could not.
  [[nodiscard]] SystemError open_error() const { return open_error_; }
  const std::string& prefix() const { return prefix_; }
  const File& handle() const { return handle_; }

 private:
  std::string prefix_;
  File handle_;  // the folder itself
  SystemError open_error_ = 0;
  bool writing_ahead_ = false;  // see allows_writing_ahead
  bool links_itself_ = false;
  bool keeps_names_ = false;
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
  bool links_itself = false;            // see OutputFolder::links_unnamed_files_itself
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

// The step of making an output that failed, with the system's own error.
// Which message a failure gets is decided above this layer, from these.
enum class OutputStep {
  make,    // the file could not be made: the folder, an unnamed file, a temporary name
  refuse,  // what stands at the name may not be replaced; the error says why
  write,   // its bytes could not be written
  name,    // the complete file could not be given its name
  close,   // the system could not complete the file when it was closed
};

struct OutputFailure {
  OutputStep step;
  SystemError error;
};

// Empty once the step is done.
using OutputResult = std::optional<OutputFailure>;

// Why `name` in `folder` may not become an output, as creating the file over
// it once refused it: a directory, an existing file the user may not write,
// an existing name in a folder whose names cannot be removed or replaced
// (append-only, immutable), a name the system reserves for a device
// (Windows), a file held open so that it cannot be replaced (Windows).
// Empty where it may, and where looking could not tell: a lookup that fails
// is no finding. Nothing is written or changed: POSIX only looks at the
// name, and Windows opens what is there, asking for the access a
// replacement needs, only to learn whether a holder of the file forbids it,
// and closes it again.
[[nodiscard]] OutputResult refusal_at(const OutputFolder& folder, std::string_view name);

// Makes `output`, a file that is to become `name` in `folder`. Nothing at the
// name is written or changed (it may be looked at, as refusal_at does).
// Where the folder makes unnamed
// files, what is at the name is looked at only when the file is named
// (publish refuses what refusal_at refuses): a lookup of a name that does
// not exist yet would take the folder's lock beside the run's naming.
// Elsewhere it is looked at first, as creating over it would. Safe on any
// thread where the folder allows writing ahead.
[[nodiscard]] OutputResult create_output(const OutputFolder& folder, std::string_view name, PendingOutput& output);

// Writes every byte, or reports why it could not.
[[nodiscard]] OutputResult write_all(PendingOutput& output, std::span<const std::byte> bytes);

// Empties the file and goes back to its start, for its bytes to be written
// again. Its room is free once this returns, where a file dropped instead
// may be freed in the background, and no new file has to be made.
[[nodiscard]] OutputResult start_over(PendingOutput& output);

// Gives the complete file its name: a new name is linked; an existing name
// (a file, a link, a FIFO, anything refusal_at lets through) is replaced in
// one step. The file is closed before it is named wherever it can be (a
// file with a name of its own, a replacement); an unnamed file must stay
// open to be linked, so a close that fails after it got a new name takes
// that name away again, which only this run could have made. On any
// failure the file is discarded and the name is as it was. The replaced
// file, if any, stays held by `output` (take_replaced). Only the run's own
// thread names outputs.
[[nodiscard]] OutputResult publish(const OutputFolder& folder, PendingOutput& output);

// What the output's name held before it was named, kept open so that its
// blocks are freed only when the caller closes it; empty where nothing of
// the kind was held.
[[nodiscard]] File take_replaced(PendingOutput& output);

// Removes the unnamed file and its temporary name, if any.
void discard(PendingOutput& output) noexcept;

}  // namespace dsplift::platform
