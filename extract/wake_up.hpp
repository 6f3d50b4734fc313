#pragma once

// A thread that has nothing to do until another changes something sleeps on
// a WakeUp: it waits until the count of changes moves on from what it last
// saw. It looks for a moment before it sleeps, and a change wakes sleepers
// only where there are some, so threads that keep each other busy never
// make a system call for it. Built on a mutex and a condition variable,
// which every system's thread library has; the standard atomic wait is not
// as dependable everywhere.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace dsplift {

class WakeUp {
 public:
  // The changes so far; what a waiter saw before it looked for work.
  [[nodiscard]] std::uint32_t changes() const { return changes_.load(); }

  // Counts a change and wakes every thread asleep on the count before it.
  void change() {
    changes_.fetch_add(1);
    // Either a sleeper is counted here, or it sees the change before it
    // sleeps: both sides use sequentially consistent order.
    if (sleepers_.load() == 0) return;
    { const std::lock_guard lock(mutex_); }
    woken_.notify_all();
  }

  // Returns once the count of changes is past `seen`.
  void wait(std::uint32_t seen) {
    // Looks again and again for a few microseconds, with no system call in
    // between: a yield is one, and would cost what sleeping saves.
    for (int attempt = 0; attempt < TRIES_BEFORE_SLEEPING; ++attempt) {
      if (changes_.load() != seen) return;
    }
    std::unique_lock lock(mutex_);
    sleepers_.fetch_add(1);
    woken_.wait(lock, [this, seen] { return changes_.load() != seen; });
    sleepers_.fetch_sub(1);
  }

 private:
  static constexpr int TRIES_BEFORE_SLEEPING = 2000;

  std::atomic<std::uint32_t> changes_{0};
  std::atomic<int> sleepers_{0};
  std::mutex mutex_;
  std::condition_variable woken_;
};

}  // namespace dsplift
