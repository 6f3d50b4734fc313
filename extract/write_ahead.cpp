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
constexpr std::size_t STREAMS_PER_WORKER = 16;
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
      ring_(capacity),
      table_(archive, ENTRY_TABLE_WINDOW_SIZE) {
  to_release_.reserve(capacity);
}

WriteAhead::~WriteAhead() {
  stopping_.store(true);
  news_.change();
  for (std::thread& worker : workers_) worker.join();
  // What was not named goes with the ring: unnamed files close and so are
  // gone.
}

ExtractStatus WriteAhead::commit(std::int32_t index) {
  hand_over_ahead();
  // Records the run could read and this reading could not: the run writes
  // the stream itself.
  if (committed_ != index || committed_ == handed_.load(std::memory_order_relaxed)) return ExtractStatus::read_failed;
  Slot& slot = ring_[static_cast<std::size_t>(committed_) % ring_.size()];
  for (;;) {
    const std::uint32_t seen = done_.changes();
    if (slot.state.load(std::memory_order_acquire) == DONE) break;
    done_.wait(seen);
  }
  ++committed_;
  const ExtractStatus written = slot.status;
  platform::PendingOutput output = std::move(slot.output);
  slot.state.store(FREE, std::memory_order_relaxed);
  if (written != ExtractStatus::written) return written;
  const ExtractStatus named = publish_output(folder_, output);
  platform::File replaced = platform::take_replaced(output);
  if (!replaced) return named;
  // Workers close one before each stream they take, so the room kept from
  // the start is outgrown only where they fall far behind; the run then
  // closes it itself.
  {
    const std::lock_guard lock(release_mutex_);
    if (to_release_.size() == to_release_.capacity()) return named;
    to_release_.push_back(std::move(replaced));
    releases_waiting_.store(true);
  }
  news_.change();
  return named;
}

void WriteAhead::hand_over_ahead() {
  // Only the run's thread hands over. A slot is free once the stream handed
  // over in it a ring ago was committed. Streams go over a batch at a time,
  // once a quarter of the ring is free: a worker woken for each single
  // stream costs more than the stream.
  const auto in_hand = static_cast<std::size_t>(next_ - committed_);
  if (in_hand != 0 && ring_.size() - in_hand < std::max<std::size_t>(1, ring_.size() / 4)) return;
  std::int32_t handed = 0;
  while (!table_ends_ && next_ < count_ && static_cast<std::size_t>(next_ - committed_) < ring_.size()) {
    const auto entry = read_stream_entry(table_, header_, static_cast<std::uint32_t>(next_));
    if (!entry) {
      table_ends_ = true;
      break;
    }
    Slot& slot = ring_[static_cast<std::size_t>(next_) % ring_.size()];
    slot.entry = *entry;
    slot.name = platform::name_in_folder(make_output_name(base_name_, next_));
    slot.status = ExtractStatus::written;
    slot.state.store(HANDED, std::memory_order_relaxed);
    ++next_;
    ++handed;
    // Publishes the slot's fields to the worker that takes it.
    handed_.store(next_, std::memory_order_release);
  }
  if (handed != 0) news_.change();
}

bool WriteAhead::release_one() {
  if (!releases_waiting_.load()) return false;
  platform::File released;
  {
    const std::lock_guard lock(release_mutex_);
    if (to_release_.empty()) return false;
    released = std::move(to_release_.back());
    to_release_.pop_back();
    releases_waiting_.store(!to_release_.empty());
  }
  // A file opened only to hold it: its close has nothing to report.
  released = platform::File{};
  return true;
}

void WriteAhead::work() {
  StreamSources sources{archive_};
  CopyBuffer buffer;
  for (;;) {
    const std::uint32_t news = news_.changes();
    if (stopping_.load()) return;
    if (release_one()) continue;
    std::int32_t taken = taken_.load(std::memory_order_relaxed);
    if (taken < handed_.load(std::memory_order_acquire)) {
      if (taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) {
        write_slot(ring_[static_cast<std::size_t>(taken) % ring_.size()], sources, buffer);
      }
      continue;
    }
    news_.wait(news);
  }
}

void WriteAhead::write_slot(Slot& slot, StreamSources& sources, CopyBuffer& buffer) {
  ExtractStatus status = ExtractStatus::write_failed;
  try {
    status = write_unpublished(sources, header_, slot.entry, folder_, slot.name, buffer, slot.output);
  } catch (const std::bad_alloc&) {
    // No memory for this stream's buffers here: the run writes it in order.
  }
  slot.status = status;
  slot.state.store(DONE, std::memory_order_release);
  done_.change();
}

}  // namespace dsplift
