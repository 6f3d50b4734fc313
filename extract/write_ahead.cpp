#include "extract/write_ahead.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "archive/archive_reader.hpp"
#include "extract/output_name.hpp"
#include "platform/endings.hpp"

namespace dsplift {
namespace {

// Streams in the workers' hands for each worker: enough that none waits for
// the run to hand over more, few enough that the names published ahead fit
// the room kept for them.
constexpr std::size_t STREAMS_PER_WORKER = 4;
constexpr std::size_t MOST_STREAMS_IN_HAND = 64;

// Below both of these an archive is written in order: starting workers would
// cost more than they win. Measured on 15 cores, in order against ahead:
// 32 streams of 4 KiB 4.75 against 4.92 ms, 64 of them 6.53 against 5.35 ms;
// 4 MiB in 4 streams 5.68 against 5.74 ms, 8 MiB 7.91 against 6.96 ms.
constexpr std::uint64_t LEAST_BYTES_WORTH_IT = std::uint64_t{6} << 20;
constexpr std::int32_t LEAST_STREAMS_WORTH_IT = 48;

// Copies of large streams scale with the cores until memory bandwidth runs
// out (1 GiB in 8 streams: 0.54x cp with 2 workers, 0.33x with 4, 0.25x with
// 8); many small files soon queue on the one directory's lock (20,000 of
// 4 KiB on 8 cores: 0.72x the single-thread floor with 4 workers, 0.67x with
// 6, 0.68x with 8).
constexpr std::uint64_t LARGE_STREAM = std::uint64_t{1} << 20;
constexpr int WORKERS_FOR_LARGE_STREAMS = 8;
constexpr int WORKERS_FOR_SMALL_STREAMS = 6;

}  // namespace

int workers_that_pay(std::uint64_t archive_size, std::int32_t count, int cores) {
  if (cores < 2 || count < 2) return 0;
  if (archive_size < LEAST_BYTES_WORTH_IT && count < LEAST_STREAMS_WORTH_IT) return 0;
  const std::uint64_t average = archive_size / static_cast<std::uint64_t>(count);
  const int wanted = average >= LARGE_STREAM ? WORKERS_FOR_LARGE_STREAMS : WORKERS_FOR_SMALL_STREAMS;
  return std::min({wanted, cores, count});
}

std::unique_ptr<WriteAhead> WriteAhead::start(const platform::File& archive, const ArchiveHeader& header,
                                              std::int32_t count, const platform::OutputFolder& folder,
                                              std::string base_name, int workers) {
  const std::size_t capacity =
      std::min(MOST_STREAMS_IN_HAND, STREAMS_PER_WORKER * static_cast<std::size_t>(std::max(workers, 1)));
  std::unique_ptr<WriteAhead> ahead;
  try {
    ahead.reset(new WriteAhead(archive, header, count, folder, std::move(base_name), capacity));
    // Room for every worker first: a thread once started is never left
    // without an owner that joins it.
    ahead->workers_.reserve(static_cast<std::size_t>(std::max(workers, 0)));
  } catch (const std::bad_alloc&) {
    // Without the memory to write ahead, the run goes in order.
    return nullptr;
  }
  for (int i = 0; i < workers; ++i) {
    auto worker = platform::start_worker([raw = ahead.get()] { raw->work(); });
    if (!worker) break;
    ahead->workers_.push_back(std::move(*worker));
  }
  if (ahead->workers_.empty()) return nullptr;
  return ahead;
}

WriteAhead::WriteAhead(const platform::File& archive, const ArchiveHeader& header, std::int32_t count,
                       const platform::OutputFolder& folder, std::string base_name, std::size_t capacity)
    : archive_(archive),
      header_(header),
      count_(count),
      folder_(folder),
      base_name_(std::move(base_name)),
      capacity_(capacity),
      table_(archive, ENTRY_TABLE_WINDOW_SIZE) {
  to_release_.reserve(capacity_);
}

WriteAhead::~WriteAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // What was not named is dropped: unnamed files close and so are gone.
  jobs_.clear();
  to_release_.clear();
}

ExtractStatus WriteAhead::commit(std::int32_t index) {
  hand_over_ahead();
  std::unique_lock lock(mutex_);
  // Records the run could read and this reading could not: the run writes
  // the stream itself.
  if (jobs_.empty() || jobs_.front().index != index) return ExtractStatus::read_failed;
  work_done_.wait(lock, [this] { return jobs_.front().done; });
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  --started_;
  lock.unlock();
  if (job.status != ExtractStatus::written) return job.status;
  const ExtractStatus named = publish_output(folder_, job.output);
  // Workers let go of one release before each stream they take, so the room
  // kept from the start is outgrown only where they fall far behind; the run
  // then lets go of it itself.
  lock.lock();
  const bool handed = to_release_.size() < to_release_.capacity();
  if (handed) to_release_.push_back(std::move(job.output));
  lock.unlock();
  if (handed) work_ready_.notify_one();
  return named;
}

void WriteAhead::hand_over_ahead() {
  // Only the run's thread hands over, so next_ and table_ends_ are its own.
  while (!table_ends_ && next_ < count_) {
    {
      const std::lock_guard lock(mutex_);
      if (jobs_.size() >= capacity_) return;
    }
    const auto entry = read_stream_entry(table_, header_, static_cast<std::uint32_t>(next_));
    if (!entry) {
      table_ends_ = true;
      return;
    }
    const std::string output_name = make_output_name(base_name_, next_);
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(Job{.index = next_,
                          .entry = *entry,
                          .name = std::string{platform::name_in_folder(output_name)},
                          .done = false,
                          .status = ExtractStatus::written,
                          .output = {}});
    }
    work_ready_.notify_one();
    ++next_;
  }
}

void WriteAhead::work() {
  StreamSources sources{archive_};
  CopyBuffer buffer;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !to_release_.empty() || started_ < jobs_.size(); });
    if (stopping_) return;
    if (!to_release_.empty()) {
      platform::PendingOutput released = std::move(to_release_.back());
      to_release_.pop_back();
      lock.unlock();
      released = {};
      lock.lock();
      continue;
    }
    // The job stays where it is until it is done: only the run removes jobs,
    // and only done ones, from the front.
    write_job(jobs_[started_++], sources, buffer, lock);
  }
}

void WriteAhead::write_job(Job& job, StreamSources& sources, CopyBuffer& buffer, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  platform::PendingOutput output;
  ExtractStatus status = ExtractStatus::write_failed;
  try {
    status = write_unpublished(sources, header_, job.entry, folder_, job.name, buffer, output);
  } catch (const std::bad_alloc&) {
    // No memory for this stream's buffers here: the run writes it in order.
  }
  lock.lock();
  job.status = status;
  job.output = std::move(output);
  job.done = true;
  work_done_.notify_one();
}

}  // namespace dsplift
