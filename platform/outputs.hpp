#pragma once

// Output files that get their name only once complete.
//
// An output is written into a file that has no name (where the system makes
// such files) or a temporary name of the tool's own, and only then named:
// whatever was at the name before is replaced in one step, never written
// through, and stays as it was on any failure. Creating and writing may
// happen on any thread; naming happens on the run's own thread, in order.
// Each step returns empty once it is done, else the step that failed (make,
// refuse, write, name or close) with the system's own error.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/files.hpp"

// What each system keeps of an output folder and of an output in the
// making (detail::FolderState, detail::OutputState): only this layer looks
// inside.
#ifdef _WIN32
#include "platform/windows/output_state.hpp"
#else
#include "platform/linux/output_state.hpp"
#endif

namespace dsplift::platform {

// How outputs get their names. The program always takes the first; the
// tests also run the whole suite through the second, the way a folder that
// makes no unnamed files is written.
enum class NamingWay {
  fastest,          // unnamed files where the folder makes them, temporary names elsewhere
  temporary_names,  // every output under a temporary name first, in order
};

class PendingOutput;

// The folder every output of a run goes into, opened once, so that a folder
// renamed or replaced during the run changes neither where a name lands nor
// which name is removed. `path` is the folder as the argument names it:
// empty for the current folder. Where it cannot be opened every output in
// it is refused, as creating the file would be. `archive` is the file the
// run reads: a name that reaches it and that the system will not replace
// while it is open is refused as such. A process has one.
class OutputFolder {
 public:
  OutputFolder(const std::string& path, NamingWay way, const File& archive);

  // Whether outputs here are made in a form that leaves nothing behind
  // however the run ends (a file without a name on Linux; on Windows, a file
  // marked for deletion from the moment it exists, which a hard link names),
  // which workers may then make side by side: a run goes in order where they
  // are not.
  [[nodiscard]] bool allows_writing_ahead() const { return writing_ahead_; }

  // Why `name` here may not become an output, as creating the file over it
  // once refused it: a directory, an existing file the user may not write,
  // an existing name in a folder whose names cannot be removed or replaced
  // (append-only, immutable), a name the system reserves for a device
  // (Windows), a file held open so that it cannot be replaced (Windows).
  // Empty where it may, and where looking could not tell: a lookup that
  // fails is no finding. Nothing is written or changed: Linux only looks at
  // the name, and Windows opens what is there, asking for the access a
  // replacement needs, only to learn whether a holder of the file forbids
  // it, and closes it again.
  [[nodiscard]] std::optional<Failure> check_output_name(std::string_view name) const;

  // Returns once the space of the files dropped here is free again for the
  // files made here next. A filesystem may free a deleted file's blocks in
  // the background, after the last close has returned (XFS does), so that
  // a stream written again in order would meet a disk fuller than a run in
  // order meets. Costly (it writes back what the filesystem holds
  // unwritten, another program's too): only after a full disk or quota.
  // Nothing is
  // reported; where the space cannot be settled, the run goes on as it
  // would have.
  void settle_freed_space() const;

  // Hands the handlers that end a run (end_runs_cleanly) this folder, whose
  // temporary names they remove. Called once, by the run that owns it.
  void register_for_cleanup() const;

 private:
  friend class PendingOutput;

  File handle_;  // the folder itself
  std::error_code open_error_;
  bool writing_ahead_ = false;  // see allows_writing_ahead
  detail::FolderState system_;
};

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

  // Makes this a new file that is to become `name` in `folder`, dropping
  // what it held. Nothing at the name is written, changed or looked at: the
  // name itself may be refused (Windows: a device's name, a colon), and what
  // is at it is judged by check_output_name, which the caller asks first where the
  // folder does not allow writing ahead (doc/design.md, "The order of
  // checks"), and by keep, which refuses what check_output_name refuses. Safe on
  // any thread where the folder allows writing ahead.
  [[nodiscard]] std::optional<Failure> create(const OutputFolder& folder, std::string_view name);

  // Writes every byte, or reports why it could not.
  [[nodiscard]] std::optional<Failure> write_all(std::span<const std::byte> bytes);

  // Empties the file and goes back to its start, for its bytes to be written
  // again. Its space is free once this returns, where a file dropped instead
  // may be freed in the background, and no new file has to be made.
  [[nodiscard]] std::optional<Failure> start_over();

  // Gives the complete file its name in `folder`, the one it was made in: a
  // new name is linked; an existing name (a file, a link, a FIFO, anything
  // check_output_name lets through) is replaced in one step. The file is closed
  // before it is named wherever it can be (a file with a name of its own, a
  // replacement); an unnamed file must stay open to be linked, so a close
  // that fails after it got a new name takes that name away again, which
  // only this run could have made. On any failure the file is discarded and
  // the name is as it was. Only the run's own thread names outputs.
  [[nodiscard]] std::optional<Failure> keep(const OutputFolder& folder);

  // What the name held before it was named, kept open (Linux, where the
  // name was its only link) so that its blocks are freed only when the
  // caller closes it; empty where nothing of the kind was held.
  [[nodiscard]] File take_replaced();

  // Removes the unnamed file and its temporary name, if any.
  void discard() noexcept;

 private:
  detail::OutputState state_;
};

}  // namespace dsplift::platform
