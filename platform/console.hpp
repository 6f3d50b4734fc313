#pragma once

// The text the run prints, and the console it may print it to.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.hpp"

namespace dsplift::platform {

// The console around one run of the program. A console window opened for
// this run alone (a file dropped onto the program) waits for a key when the
// run ends, so that the user can read what was printed. Where output is
// redirected, or the console belongs to a shell, nothing ever waits.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
  ConsoleSession(ConsoleSession&&) = delete;
  ConsoleSession& operator=(ConsoleSession&&) = delete;

  // Whether the console was opened for this run alone, with standard input
  // and output on it: a file dropped onto the program, whether or not its
  // window is shown. Nothing there shows the folder the program was started
  // in, where an argument with backslashes puts the outputs.
  [[nodiscard]] bool is_own() const { return own_; }

 private:
  // Only a console that can be set up has state; elsewhere it stays unused.
  bool own_ = false;
  [[maybe_unused]] bool wait_for_key_ = false;
};

// `folder`, an output folder as the argument names it (empty for the current
// folder), as a full path, as the system resolves it now. None where the
// system cannot say, and on a system whose console is never a run's own.
[[nodiscard]] std::optional<std::string> full_folder_path(const std::string& folder);

// Writes text to the run's listing channel, `out`: a console is given the
// text as characters, anything else its UTF-8 bytes. A channel that is full
// for now (a pipe left non-blocking, with a slow reader) is waited for; only
// one that fails loses the text. Empty once the text is written, else the
// error of the call that failed (an empty code where that call gave none).
[[nodiscard]] std::optional<std::error_code> write_text(std::FILE* out, std::string_view text);

// Flushes `out`: empty once everything written to it arrived, else the
// error, as write_text reports it.
[[nodiscard]] std::optional<std::error_code> flush_text(std::FILE* out);

// Writes text to `err`, the channel of what the listing itself cannot
// carry (standard error), as write_text writes the listing. Standard error
// is the explanation's alone: a reader of it that went away loses the text
// and nothing else, never ends the run by a signal.
void write_error_text(std::FILE* err, std::string_view text);

// Writes a line to standard error, as write_error_text does.
void write_error(std::string_view text);

}  // namespace dsplift::platform
