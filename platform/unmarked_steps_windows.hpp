#pragma once

// The steps during which an output's file exists without the mark that
// deletes it on close, or has just lost it, and the console event that must
// not end the run in the middle of one.

namespace dsplift::platform {

// While one lives, a console event that ends the run waits.
class UnmarkedSteps {
 public:
  UnmarkedSteps();
  ~UnmarkedSteps();
  UnmarkedSteps(const UnmarkedSteps&) = delete;
  UnmarkedSteps& operator=(const UnmarkedSteps&) = delete;
  UnmarkedSteps(UnmarkedSteps&&) = delete;
  UnmarkedSteps& operator=(UnmarkedSteps&&) = delete;
};

// Waits until no such step is under way and keeps any from starting again.
void end_unmarked_steps();

}  // namespace dsplift::platform
