#pragma once

// Whether writing ahead pays on the filesystem at hand, and how many workers
// it takes, measured while a run of many small streams goes. Where each
// stream is small, the run's thread, which names every output, is what holds
// the run back, and what the workers cost it depends on the filesystem: on
// ext4 and tmpfs writing ahead takes some 0.6x the time in order, on XFS and
// Btrfs the workers' files and the run's names contend in the filesystem and
// it takes more than in order, with one worker as with many. No rule known
// before the run tells these apart, so the run tries both ways.
//
// The trial: PAIRS pairs of windows, the first of a pair of WINDOW streams
// handed to the workers, the second of IN_ORDER_WINDOW streams written by
// the run itself, in order: it takes the longer of the two where writing
// ahead pays. The time of each span of SPAN streams is kept, but for the first
// span of a window with workers, where they are not yet ahead, and for the
// streams of a window in order that the workers still held. Writing ahead
// goes on past the trial only where the median span with workers is at most
// BETTER times the median in order; else the run writes in order from there
// on. A median of many spans leaves out what a busy machine does to a few of
// them. The trial ends in order, so a run that goes on in order drops no
// stream a worker wrote.
//
// FIRST_WORKERS are started with the ring, since at its start the run finds
// its first streams not yet written; more one at a time, only where the run
// has found the streams it came to not yet written in more than a quarter of
// a window with workers, past its first span: there a worker more pays, and
// where the workers keep ahead one more would only share the machine with
// the run's thread. (W2 on ext4, 4 cores, side by side: 322 ms starting two,
// 352 ms starting one, the run waiting for the one until the trial adds
// another.)
//
// Pure: the run passes the time, so the tests can script it.

#include <cstdint>
#include <vector>

namespace dsplift {

class WorkerGauge {
 public:
  static constexpr std::int32_t WINDOW = 64;           // streams
  static constexpr std::int32_t IN_ORDER_WINDOW = 32;  // streams
  static constexpr std::int32_t SPAN = 16;             // streams
  static constexpr int PAIRS = 4;
  // Spans ahead at a quarter less than in order, not just less: the work a
  // worker leaves to the filesystem can fall on later streams. Btrfs over
  // earlier files, 4 cores: spans ahead 0.78-0.82x those in order, the whole
  // run 1.05x the run in order; now it goes in order there.
  static constexpr double BETTER = 0.75;
  static constexpr int FIRST_WORKERS = 2;

  enum class Action { none, add_worker, write_in_order };

  explicit WorkerGauge(int most_workers);

  // Whether the streams the run comes to now are to be handed to the
  // workers.
  [[nodiscard]] bool writes_ahead() const { return trial_over_ || window_ % 2 == 0; }

  // After the run has finished a stream: the time then, in nanoseconds from
  // any fixed instant; whether the run found that stream not yet written
  // (it wrote it itself, or waited for its worker); whether it wrote it
  // itself; and the workers running. Tells the run what to do before its
  // next stream.
  [[nodiscard]] Action after_stream(std::int64_t now, bool found_unwritten, bool written_here, int workers);

 private:
  [[nodiscard]] Action end_window(int workers);

  const int most_workers_;
  int window_ = 0;              // windows ended so far
  std::int32_t in_window_ = 0;  // streams of the window counted so far
  std::int32_t unwritten_ = 0;  // of them found not yet written, past the first span
  std::int64_t last_ = -1;      // when the stream before finished
  std::int64_t span_start_ = 0;
  std::vector<std::int64_t> in_order_;  // span times of the trial, each way
  std::vector<std::int64_t> ahead_;
  bool trial_over_ = false;
};

}  // namespace dsplift
