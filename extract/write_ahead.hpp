#pragma once

// The workers of a parallel pipeline, one that writes ahead: streams
// submitted by the run's thread are written into outputs without a name,
// side by side, and collected by the run's thread, in order, to be named
// there. Workers only write; nothing they do is visible until the run names
// it, and a killed run takes their files with it. What a run leaves however
// it ends is said once, in doc/design.md ("What a run leaves however it
// ends").

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "archive/run_failure.hpp"
#include "archive/sound_archive.hpp"
#include "extract/stream_copier.hpp"
#include "extract/stream_task.hpp"
#include "platform/files.hpp"
#include "platform/outputs.hpp"

namespace dsplift {

// What a worker made of a stream: a complete output to be named, or why it
// failed before its name was given, which is the stream's failure unless
// written_again_in_order says the run writes it again in order
// (doc/design.md, "One stream, from record to name").
using WorkerResult = std::variant<platform::PendingOutput, RunFailure>;

class WriteAhead {
 public:
  // The most streams ever in the workers' hands.
  static constexpr std::size_t MOST_STREAMS_IN_FLIGHT = 64;

  // A ring of slots for streams to be written into `folder`, with `workers`
  // threads started now and room for `most` in all, each with buffers of
  // its own. Empty where there is not the memory, or no worker could start.
  static std::unique_ptr<WriteAhead> start(const platform::File& archive, const ArchiveHeader& header,
                                           const platform::OutputFolder& folder, int workers, int most);

  ~WriteAhead();
  WriteAhead(const WriteAhead&) = delete;
  WriteAhead& operator=(const WriteAhead&) = delete;
  WriteAhead(WriteAhead&&) = delete;
  WriteAhead& operator=(WriteAhead&&) = delete;

  // Starts one more worker, its buffers taken here; false where there is
  // not the memory or the thread.
  [[nodiscard]] bool add_worker();
  [[nodiscard]] int workers() const { return static_cast<int>(workers_.size()); }

  // Whether there are free slots for a batch of streams: they are read a
  // batch at a time, once half the ring is free, since a worker woken for
  // each single stream costs more than the stream.
  [[nodiscard]] bool wants_more() const;
  [[nodiscard]] bool has_free_slot() const;
  // Puts a stream in the next slot; there must be a free one. Workers see
  // it only once it is handed over.
  void submit(StreamTask task);
  // Hands the streams submitted so far to the workers: one sleeping worker
  // is woken, and each worker that takes a stream wakes the next while
  // streams are left, so a batch costs the run one wake-up.
  void submit_batch();

  // The streams submitted and not yet collected, oldest first.
  [[nodiscard]] std::int32_t in_flight() const;
  [[nodiscard]] const StreamTask& task_in_flight(std::int32_t from_oldest) const;

  // Collects the oldest stream in flight: the worker's result once it is
  // done, or empty where it was not handed over, which makes it the run's
  // own to write. found_unwritten tells whether it was not yet written when
  // the run came to it (the run writes it, or waits for its worker).
  [[nodiscard]] std::optional<WorkerResult> collect();
  [[nodiscard]] bool found_unwritten() const { return found_unwritten_; }

  // What the name of the stream last collected held, kept open so that its
  // blocks are freed by the worker that next takes its slot, off the run's
  // thread.
  void keep_replaced(platform::File replaced);

 private:
  struct Slot {
    // Set by the worker once `result` is made, under the mutex. The run owns
    // everything else in a slot it has not handed over, the worker that
    // took it everything until it is done.
    bool done = false;
    StreamTask task;
    WorkerResult result;
    platform::File replaced;
  };

  WriteAhead(const platform::File& archive, const ArchiveHeader& header, const platform::OutputFolder& folder);
  Slot& slot(std::int32_t stream) { return ring_[static_cast<std::size_t>(stream) % ring_.size()]; }
  const Slot& slot(std::int32_t stream) const { return ring_[static_cast<std::size_t>(stream) % ring_.size()]; }
  void work(ThreadBuffers& buffers);
  void write_slot(std::int32_t stream, ThreadBuffers& buffers);

  const platform::File& archive_;
  const ArchiveHeader header_;
  const platform::OutputFolder& folder_;
  std::vector<Slot> ring_;                                      // stream i is in slot i % size
  std::vector<std::unique_ptr<ThreadBuffers>> worker_buffers_;  // one a worker

  // The run's own: streams put in slots and collected so far, and what it
  // found of the one last collected.
  std::int32_t filled_ = 0;
  std::int32_t collected_ = 0;
  bool found_unwritten_ = false;

  // Measured on W2, side by side, against the same submission through
  // atomics without a lock: 0.70x against 0.71x the single-thread floor on 8
  // cores, 0.67x against 0.72x on 15. The plain one it is.
  std::mutex mutex_;
  std::condition_variable news_;  // streams handed over, or the end
  std::condition_variable done_;  // the stream the run waits for is done
  // Guarded by mutex_: streams handed over, and taken by a worker or by the
  // run itself, so far; the stream the run waits for (-1 for none); the
  // workers asleep; whether the workers are to stop; and each slot's done
  // flag.
  std::int32_t submitted_ = 0;
  std::int32_t taken_ = 0;
  std::int32_t awaited_ = -1;
  int asleep_ = 0;
  bool stopping_ = false;

  std::vector<std::thread> workers_;
};

// Whether a stream a worker could not write is written again in order:
// only where writing ahead may be what failed it, through the space (a full
// disk or quota), the memory or the open files that the streams in flight
// beside it take.
// Any other failure is the stream's own, the one a run in order meets too.
[[nodiscard]] bool written_again_in_order(const RunFailure& worker_failure);

// Whether a stream written ahead whose naming failed is written again in
// order: where the space or the open files of the streams in flight may
// have failed it, with its name as it was (any step but the close, after
// which a new name may stay).
[[nodiscard]] bool named_again_in_order(const RunFailure& naming_failure);

// How a run uses workers: at most `most` (0 for a serial run), started all
// at once, or one at a time as a WorkerGauge finds them paying (`measured`).
struct WorkerPlan {
  int most = 0;
  bool measured = false;
};

// The plan of a run over `archive_size` bytes in `count` streams on `cores`
// cores.
[[nodiscard]] WorkerPlan plan_workers(std::uint64_t archive_size, std::int32_t count, int cores);

}  // namespace dsplift
