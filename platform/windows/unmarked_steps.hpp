#pragma once

// The steps during which an output's file exists without the mark that
// deletes it on close: only where a folder makes no hard links (FAT, exFAT),
// where the run goes in order and its own thread takes every such step. A
// console event that comes during one never waits for it: it leaves the end
// of the process to the step, which ends it the moment it is done, one call
// later. Where the folder makes hard links no file is ever without its mark,
// and an event ends the process at once.

namespace dsplift::platform {

// While one lives, a console event does not end the process; its destructor
// does, if one came meanwhile. Made while the run is already ending, it ends
// the process itself: nothing unmarked exists yet.
class UnmarkedStep {
 public:
  UnmarkedStep();
  ~UnmarkedStep();
  UnmarkedStep(const UnmarkedStep&) = delete;
  UnmarkedStep& operator=(const UnmarkedStep&) = delete;
  UnmarkedStep(UnmarkedStep&&) = delete;
  UnmarkedStep& operator=(UnmarkedStep&&) = delete;
};

// Called by a console event that ends the run: true when the caller is to
// end the process now, false when an unmarked step under way will, as soon
// as it is done. Takes no lock and never waits.
bool end_now_or_after_step();

// Ends the process as Ctrl+C does by default.
[[noreturn]] void end_process_as_interrupted();

}  // namespace dsplift::platform
