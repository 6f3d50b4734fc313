#include "extract/write_ahead.hpp"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "platform/process_setup.hpp"

namespace dsplift {
namespace {

// Below both of these an archive is written in order: starting workers would
// cost more than they win. Measured on 15 cores, in order against ahead:
// 32 streams of 4 KiB 4.75 against 4.92 ms, 64 of them 6.53 against 5.35 ms;
// 4 MiB in 4 streams 5.68 against 5.74 ms, 8 MiB 7.91 against 6.96 ms.
constexpr std::uint64_t LEAST_BYTES_WORTH_IT = std::uint64_t{6} << 20;
constexpr std::int32_t LEAST_STREAMS_WORTH_IT = 48;

// Copies of large streams scale with the cores until memory bandwidth runs
// out (1 GiB in 8 streams: 0.54x cp with 2 workers, 0.33x with 4, 0.25x with
// 8), on every filesystem measured: all their workers start at once. Many
// small files are named one at a time by the run's thread, which links in
// the same folder the workers create in: their workers start as the
// WorkerGauge finds them paying, up to a few (20,000 of 4 KiB on ext4,
// against the single-thread create-write-close floor, 8 cores: 0.72x with 6
// workers, 0.67x with 3, 0.70x with 2).
constexpr std::uint64_t LARGE_STREAM = std::uint64_t{1} << 20;
constexpr int WORKERS_FOR_LARGE_STREAMS = 8;
constexpr int WORKERS_FOR_SMALL_STREAMS = 4;

}  // namespace

namespace {

bool out_of_open_files(const std::error_code& error) {
  return error == std::errc::too_many_files_open || error == std::errc::too_many_files_open_in_system;
}

}  // namespace

bool written_again_in_order(const RunFailure& worker_failure) {
  if (worker_failure.part != Part::output) return false;
  const std::error_code& error = worker_failure.cause.error;
  return platform::is_full_storage(error) || error == std::errc::not_enough_memory || out_of_open_files(error);
}

bool named_again_in_order(const RunFailure& naming_failure) {
  if (naming_failure.part != Part::output) return false;
  const std::error_code& error = naming_failure.cause.error;
  return (platform::is_full_storage(error) && naming_failure.cause.step != platform::Step::close) ||
         out_of_open_files(error);
}

WorkerPlan plan_workers(std::uint64_t archive_size, std::int32_t count, int cores) {
  if (cores < 2 || count < 2) return {};
  if (archive_size < LEAST_BYTES_WORTH_IT && count < LEAST_STREAMS_WORTH_IT) return {};
  const bool large = archive_size / static_cast<std::uint64_t>(count) >= LARGE_STREAM;
  const int most = std::min({large ? WORKERS_FOR_LARGE_STREAMS : WORKERS_FOR_SMALL_STREAMS, cores, count});
  return WorkerPlan{most, !large};
}

std::unique_ptr<WriteAhead> WriteAhead::start(const platform::File& archive, const ArchiveHeader& header,
                                              const platform::OutputFolder& folder, int workers, int most) {
  std::unique_ptr<WriteAhead> ahead;
  try {
    ahead.reset(new WriteAhead(archive, header, folder));
    // Space for every worker there may be, taken now: a thread once started
    // is never left without an owner that joins it.
    ahead->workers_.reserve(static_cast<std::size_t>(std::max(workers, most)));
    ahead->worker_buffers_.reserve(ahead->workers_.capacity());
  } catch (const std::bad_alloc&) {
    // Without the memory to write ahead, the run goes in order.
    return nullptr;
  }
  for (int i = 0; i < workers; ++i) {
    if (!ahead->add_worker()) break;
  }
  if (ahead->workers_.empty()) return nullptr;
  return ahead;
}

WriteAhead::WriteAhead(const platform::File& archive, const ArchiveHeader& header, const platform::OutputFolder& folder)
    : archive_(archive), header_(header), folder_(folder), ring_(MOST_STREAMS_IN_FLIGHT) {}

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

bool WriteAhead::add_worker() {
  if (workers_.size() == workers_.capacity()) return false;
  try {
    // The worker's buffers, every one at its largest, taken here on the
    // run's thread: the worker starts with the memory it needs.
    auto buffers = std::make_unique<ThreadBuffers>(archive_);
    buffers->take_all_memory_now();
    worker_buffers_.push_back(std::move(buffers));
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto worker = platform::start_worker([this, buffers = worker_buffers_.back().get()] { work(*buffers); });
  if (!worker) {
    worker_buffers_.pop_back();
    return false;
  }
  workers_.push_back(std::move(*worker));
  return true;
}

bool WriteAhead::has_free_slot() const { return static_cast<std::size_t>(filled_ - collected_) < ring_.size(); }

bool WriteAhead::wants_more() const {
  const auto held = static_cast<std::size_t>(filled_ - collected_);
  return held == 0 || ring_.size() - held >= ring_.size() / 2;
}

void WriteAhead::submit(StreamTask task) {
  Slot& next = slot(filled_);
  next.task = std::move(task);
  next.result = platform::PendingOutput{};
  next.done = false;
  ++filled_;
}

void WriteAhead::submit_batch() {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (submitted_ == filled_) return;
    submitted_ = filled_;
    wake = asleep_ > 0 && taken_ < submitted_;
  }
  if (wake) news_.notify_one();
}

std::int32_t WriteAhead::in_flight() const { return filled_ - collected_; }

const StreamTask& WriteAhead::task_in_flight(std::int32_t from_oldest) const {
  return slot(collected_ + from_oldest).task;
}

std::optional<WorkerResult> WriteAhead::collect() {
  const std::int32_t oldest = collected_++;
  Slot& slot_of_oldest = slot(oldest);
  {
    std::unique_lock lock(mutex_);
    if (oldest >= submitted_) {
      // Not handed over: the run writes it itself, and no worker ever will,
      // since they take streams in order from taken_.
      ++taken_;
      found_unwritten_ = true;
      return std::nullopt;
    }
    found_unwritten_ = !slot_of_oldest.done;
    if (found_unwritten_) {
      awaited_ = oldest;
      done_.wait(lock, [&slot_of_oldest] { return slot_of_oldest.done; });
      awaited_ = -1;
    }
  }
  return std::exchange(slot_of_oldest.result, platform::PendingOutput{});
}

void WriteAhead::keep_replaced(platform::File replaced) { slot(collected_ - 1).replaced = std::move(replaced); }

void WriteAhead::work(ThreadBuffers& buffers) {
  for (;;) {
    std::int32_t taken = 0;
    bool wake_next = false;
    {
      std::unique_lock lock(mutex_);
      while (!stopping_ && taken_ >= submitted_) {
        ++asleep_;
        news_.wait(lock);
        --asleep_;
      }
      if (stopping_) return;
      taken = taken_++;
      wake_next = asleep_ > 0 && taken_ < submitted_;
    }
    if (wake_next) news_.notify_one();
    write_slot(taken, buffers);
  }
}

void WriteAhead::write_slot(std::int32_t stream, ThreadBuffers& buffers) {
  Slot& taken = slot(stream);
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
  bool awaited = false;
  {
    const std::lock_guard lock(mutex_);
    taken.done = true;
    awaited = awaited_ == stream;
  }
  // The run is woken only for the stream it waits for, never for one it
  // will find done.
  if (awaited) done_.notify_one();
}

}  // namespace dsplift
