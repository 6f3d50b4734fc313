#include "extract/write_ahead.hpp"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "platform/process_setup.hpp"

namespace dsplift {
namespace {

// Streams in the workers' hands for each worker: enough that none waits for
// the run to submit more.
constexpr std::size_t STREAMS_PER_WORKER = 16;

// Below both of these an archive is written in order: starting workers would
// cost more than they win. Measured on 15 cores, in order against ahead:
// 32 streams of 4 KiB 4.75 against 4.92 ms, 64 of them 6.53 against 5.35 ms;
// 4 MiB in 4 streams 5.68 against 5.74 ms, 8 MiB 7.91 against 6.96 ms.
constexpr std::uint64_t LEAST_BYTES_WORTH_IT = std::uint64_t{6} << 20;
constexpr std::int32_t LEAST_STREAMS_WORTH_IT = 48;

// Copies of large streams scale with the cores until memory bandwidth runs
// out (1 GiB in 8 streams: 0.54x cp with 2 workers, 0.33x with 4, 0.25x with
// 8). Many small files are named one at a time by the run's thread, which
// links in the same folder the workers create in, and every worker more is
// woken at every batch: 20,000 of 4 KiB, against the single-thread
// create-write-close floor, side by side, 8 cores: 0.72x with 6 workers,
// 0.67x with 3, 0.70x with 2; 15 cores: 0.73x, 0.70x and 0.73x.
constexpr std::uint64_t LARGE_STREAM = std::uint64_t{1} << 20;
constexpr int WORKERS_FOR_LARGE_STREAMS = 8;
constexpr int WORKERS_FOR_SMALL_STREAMS = 3;

}  // namespace

bool written_again_in_order(const RunFailure& worker_failure) {
  if (worker_failure.part != Part::output) return false;
  const std::error_code& error = worker_failure.cause.error;
  return platform::is_full_storage(error) || error == std::errc::not_enough_memory;
}

int choose_worker_count(std::uint64_t archive_size, std::int32_t count, int cores) {
  if (cores < 2 || count < 2) return 0;
  if (archive_size < LEAST_BYTES_WORTH_IT && count < LEAST_STREAMS_WORTH_IT) return 0;
  const std::uint64_t average = archive_size / static_cast<std::uint64_t>(count);
  const int wanted = average >= LARGE_STREAM ? WORKERS_FOR_LARGE_STREAMS : WORKERS_FOR_SMALL_STREAMS;
  return std::min({wanted, cores, count});
}

std::unique_ptr<WriteAhead> WriteAhead::start(const platform::File& archive, const ArchiveHeader& header,
                                              const platform::OutputFolder& folder, int workers) {
  workers = std::max(workers, 1);
  const std::size_t capacity =
      std::min(WriteAhead::MOST_STREAMS_IN_FLIGHT, STREAMS_PER_WORKER * static_cast<std::size_t>(workers));
  std::unique_ptr<WriteAhead> ahead;
  try {
    ahead.reset(new WriteAhead(header, folder, capacity));
    // Space for every worker first, its buffers taken here on the run's
    // thread: a thread once started is never left without an owner that
    // joins it, and starts with the memory it needs.
    ahead->workers_.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) {
      ahead->worker_buffers_.push_back(std::make_unique<ThreadBuffers>(archive));
      ahead->worker_buffers_.back()->take_all_memory_now();
    }
  } catch (const std::bad_alloc&) {
    // Without the memory to write ahead, the run goes in order.
    return nullptr;
  }
  for (const auto& buffers : ahead->worker_buffers_) {
    auto worker = platform::start_worker([raw = ahead.get(), buffers = buffers.get()] { raw->work(*buffers); });
    if (!worker) break;
    ahead->workers_.push_back(std::move(*worker));
  }
  if (ahead->workers_.empty()) return nullptr;
  return ahead;
}

WriteAhead::WriteAhead(const ArchiveHeader& header, const platform::OutputFolder& folder, std::size_t capacity)
    : header_(header), folder_(folder), ring_(capacity) {}

WriteAhead::~WriteAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  news_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // What was not named goes with the ring: unnamed files close and so are
  // gone.
}

bool WriteAhead::has_free_slot() const { return static_cast<std::size_t>(filled_ - collected_) < ring_.size(); }

bool WriteAhead::wants_more() const {
  const auto held = static_cast<std::size_t>(filled_ - collected_);
  return held == 0 || ring_.size() - held >= std::max<std::size_t>(1, ring_.size() / 4);
}

void WriteAhead::submit(StreamTask task) {
  Slot& next = slot(filled_);
  next.task = std::move(task);
  next.result = platform::PendingOutput{};
  next.done = false;
  ++filled_;
}

void WriteAhead::submit_batch() {
  {
    const std::lock_guard lock(mutex_);
    if (submitted_ == filled_) return;
    submitted_ = filled_;
  }
  news_.notify_all();
}

std::int32_t WriteAhead::in_flight() const { return filled_ - collected_; }

const StreamTask& WriteAhead::task_in_flight(std::int32_t from_oldest) const {
  return slot(collected_ + from_oldest).task;
}

WorkerResult WriteAhead::collect() {
  submit_batch();
  Slot& oldest = slot(collected_);
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&oldest] { return oldest.done; });
  }
  ++collected_;
  return std::exchange(oldest.result, platform::PendingOutput{});
}

void WriteAhead::keep_replaced(platform::File replaced) { slot(collected_ - 1).replaced = std::move(replaced); }

void WriteAhead::work(ThreadBuffers& buffers) {
  for (;;) {
    std::int32_t taken = 0;
    {
      std::unique_lock lock(mutex_);
      news_.wait(lock, [this] { return stopping_ || taken_ < submitted_; });
      if (stopping_) return;
      taken = taken_++;
    }
    write_slot(slot(taken), buffers);
  }
}

void WriteAhead::write_slot(Slot& taken, ThreadBuffers& buffers) {
  // What the last stream named from this slot replaced: a file opened only
  // to hold it, whose close has nothing to report.
  taken.replaced = platform::File{};
  platform::PendingOutput output;
  std::optional<RunFailure> failed;
  try {
    failed = write_unnamed(buffers, header_, taken.task.entry, folder_, taken.task.name, output);
  } catch (const std::bad_alloc&) {
    // No memory for this stream here: the run writes it in order.
    failed = RunFailure{Part::output, {platform::Step::make, std::make_error_code(std::errc::not_enough_memory)}};
  }
  if (failed) {
    taken.result = *failed;
  } else {
    taken.result = std::move(output);
  }
  {
    const std::lock_guard lock(mutex_);
    taken.done = true;
  }
  done_.notify_one();
}

}  // namespace dsplift
