#pragma once

// Streams written ahead of the run by worker threads and committed by the run
// in order.
//
// What a run leaves is what a run in order leaves. It is kept so:
// - Workers write each stream into a file without a name, and publish it
//   ahead of its turn only under a name that did not exist, registered for
//   removal before it is linked. Removing such a name restores the directory
//   exactly, so nothing done ahead is ever beyond taking back.
// - The run reads each record, prints each listing block and commits each
//   stream itself, in order, as a run in order does; a stream is committed
//   only after every stream before it. Names that already exist are replaced
//   at commit, never ahead.
// - Destroying the WriteAhead takes back everything not committed: names
//   published ahead are removed and unnamed files vanish. The run destroys it
//   at the first stream that does not commit cleanly and writes that stream
//   again in order, so every failure falls where, and as, a run in order has
//   it (a disk filled by files written ahead is a disk with room again).
// - A signal that ends the run removes the names published ahead with the
//   rest (platform::publish_ahead); workers keep the signals blocked.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/read_window.hpp"
#include "archive/sound_archive.hpp"
#include "extract/stream_extractor.hpp"
#include "platform/platform.hpp"

namespace dsplift {

class WriteAhead {
 public:
  // Starts `workers` threads that write the streams of `archive` ahead of the
  // run, taking their records from the table after the run's own reading.
  // Empty where no worker could be started.
  static std::unique_ptr<WriteAhead> start(const platform::File& archive, const ArchiveHeader& header,
                                           std::int32_t count, std::string base_name, int workers);

  ~WriteAhead();
  WriteAhead(const WriteAhead&) = delete;
  WriteAhead& operator=(const WriteAhead&) = delete;
  WriteAhead(WriteAhead&&) = delete;
  WriteAhead& operator=(WriteAhead&&) = delete;

  // Commits stream `index`, the one after the last committed: waits for its
  // worker and publishes what was not published ahead. Any status but
  // written means the stream is to be written again in order.
  [[nodiscard]] ExtractStatus commit(std::int32_t index);

 private:
  struct Job {
    std::int32_t index = 0;
    StreamEntry entry;
    std::string output_name;
    bool done = false;
    ExtractStatus status = ExtractStatus::written;
    platform::PendingOutput output;
  };

  WriteAhead(const platform::File& archive, const ArchiveHeader& header, std::int32_t count, std::string base_name,
             std::size_t capacity);
  void hand_over_ahead();
  void work();

  const platform::File& archive_;
  const ArchiveHeader header_;
  const std::int32_t count_;
  const std::string base_name_;
  const std::size_t capacity_;  // streams in the workers' hands at most
  ReadWindow table_;            // the records ahead of the run's own reading
  std::int32_t next_ = 0;       // the next stream to hand over
  bool table_ends_ = false;     // a record could not be read: nothing is handed over from there

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::deque<Job> jobs_;     // from the next stream to commit on, in order; guarded by mutex_
  std::size_t started_ = 0;  // jobs_[0, started_) are taken by a worker; guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  std::vector<std::thread> workers_;
};

// How many workers a run over `archive_size` bytes and `count` streams starts
// on `cores` cores: 0 where writing ahead does not pay and the run goes in
// order.
[[nodiscard]] int workers_that_pay(std::uint64_t archive_size, std::int32_t count, int cores);

}  // namespace dsplift
