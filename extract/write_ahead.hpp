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

  // Starts `workers` threads that write into `folder` what is submitted,
  // each with buffers of its own. Empty where no worker could be started.
  static std::unique_ptr<WriteAhead> start(const platform::File& archive, const ArchiveHeader& header,
                                           const platform::OutputFolder& folder, int workers);

  ~WriteAhead();
  WriteAhead(const WriteAhead&) = delete;
  WriteAhead& operator=(const WriteAhead&) = delete;
  WriteAhead(WriteAhead&&) = delete;
  WriteAhead& operator=(WriteAhead&&) = delete;

  // Whether there are free slots for a batch of streams: they go over a batch at a
  // time, once a quarter of the ring is free, since a worker woken for each
  // single stream costs more than the stream.
  [[nodiscard]] bool wants_more() const;
  [[nodiscard]] bool has_free_slot() const;
  // Submits a stream; there must be a free slot. Workers see it once the batch
  // is submitted.
  void submit(StreamTask task);
  void submit_batch();

  // The streams submitted and not yet collected, oldest first.
  [[nodiscard]] std::int32_t in_flight() const;
  [[nodiscard]] const StreamTask& task_in_flight(std::int32_t from_oldest) const;

  // Waits for the oldest stream in flight and collects its result.
  [[nodiscard]] WorkerResult collect();

  // What the name of the stream last collected held, kept open so that its
  // blocks are freed by the worker that next takes its slot, off the run's
  // thread.
  void keep_replaced(platform::File replaced);

 private:
  struct Slot {
    // Set by the worker once `result` is made, under the mutex. The run owns
    // everything else in a slot it has not submitted, the worker that
    // took it everything until it is done.
    bool done = false;
    StreamTask task;
    WorkerResult result;
    platform::File replaced;
  };

  WriteAhead(const ArchiveHeader& header, const platform::OutputFolder& folder, std::size_t capacity);
  Slot& slot(std::int32_t stream) { return ring_[static_cast<std::size_t>(stream) % ring_.size()]; }
  const Slot& slot(std::int32_t stream) const { return ring_[static_cast<std::size_t>(stream) % ring_.size()]; }
  void work(ThreadBuffers& buffers);
  void write_slot(Slot& taken, ThreadBuffers& buffers);

  const ArchiveHeader header_;
  const platform::OutputFolder& folder_;
  std::vector<Slot> ring_;                                      // stream i is in slot i % size
  std::vector<std::unique_ptr<ThreadBuffers>> worker_buffers_;  // one a worker

  // The run's own: streams put in slots and collected so far.
  std::int32_t filled_ = 0;
  std::int32_t collected_ = 0;

  // Measured on W2, side by side, against the same submission through
  // atomics without a lock: 0.70x against 0.71x the single-thread floor on 8
  // cores, 0.67x against 0.72x on 15. The plain one it is.
  std::mutex mutex_;
  std::condition_variable news_;  // streams submitted, or the end
  std::condition_variable done_;  // a worker is done with a stream
  // Guarded by mutex_: streams submitted and taken by a worker so far,
  // whether the workers are to stop, and each slot's done flag.
  std::int32_t submitted_ = 0;
  std::int32_t taken_ = 0;
  bool stopping_ = false;

  std::vector<std::thread> workers_;
};

// Whether a stream a worker could not write is written again in order:
// only where writing ahead may be what failed it, through the space (a full
// disk or quota) or the memory that the streams in flight beside it take.
// Any other failure is the stream's own, the one a run in order meets too.
[[nodiscard]] bool written_again_in_order(const RunFailure& worker_failure);

// How many workers a run over `archive_size` bytes and `count` streams starts
// on `cores` cores: 0 where writing ahead does not pay and the run goes in
// order.
[[nodiscard]] int choose_worker_count(std::uint64_t archive_size, std::int32_t count, int cores);

}  // namespace dsplift
