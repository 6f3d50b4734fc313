#pragma once

// Streams written ahead of the run by worker threads and named by the run,
// in order.
//
// What holds, however the run ends (a failure, any signal, SIGKILL, the
// system killing it): the outputs of streams 0..k-1 are complete under their
// names, every name from k on is as it was, and nothing else is left, since
// files written ahead have no name. The one exception is a kill in the
// instant between the two steps that replace a name that already exists (a
// link under a temporary name, then the rename over the name): that leaves
// stream k's complete file under its temporary name beside the untouched
// name. A signal that can be caught removes it. It is kept so:
// - Workers only write: each stream goes into a file without a name. No
//   worker ever names anything, so nothing they do is visible until the run
//   names it, and a killed run takes their files with it.
// - Only the run's own thread names outputs, one at a time in index order,
//   right after the stream's listing block, exactly where a run in order
//   names it (commit).
// - The first stream that does not commit cleanly is where the streams still
//   in hand are dropped unnamed; the run writes that stream again in order,
//   so every failure falls where, and as, a run in order has it (a disk
//   filled by files written ahead is a disk with room again).
// Writing ahead needs a folder where files can be made this way (see
// platform::OutputFolder); elsewhere the run goes in order.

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
#include "platform/files.hpp"
#include "platform/outputs.hpp"

namespace dsplift {

class WriteAhead {
 public:
  // Starts `workers` threads that write the streams of `archive` into
  // `folder` ahead of the run, taking their records from the table after the
  // run's own reading. Empty where no worker could be started.
  static std::unique_ptr<WriteAhead> start(const platform::File& archive, const ArchiveHeader& header,
                                           std::int32_t count, const platform::OutputFolder& folder,
                                           std::string base_name, int workers);

  ~WriteAhead();
  WriteAhead(const WriteAhead&) = delete;
  WriteAhead& operator=(const WriteAhead&) = delete;
  WriteAhead(WriteAhead&&) = delete;
  WriteAhead& operator=(WriteAhead&&) = delete;

  // Names stream `index`, the one after the last committed, once its worker
  // has written it. Any status but written means the stream is to be written
  // again in order.
  [[nodiscard]] ExtractStatus commit(std::int32_t index);

 private:
  struct Job {
    std::int32_t index = 0;
    StreamEntry entry;
    std::string name;  // in the output folder
    bool done = false;
    ExtractStatus status = ExtractStatus::written;
    platform::PendingOutput output;
  };

  WriteAhead(const platform::File& archive, const ArchiveHeader& header, std::int32_t count,
             const platform::OutputFolder& folder, std::string base_name, std::size_t capacity);
  void hand_over_ahead();
  void work();
  void write_job(Job& job, StreamSources& sources, CopyBuffer& buffer, std::unique_lock<std::mutex>& lock);

  const platform::File& archive_;
  const ArchiveHeader header_;
  const std::int32_t count_;
  const platform::OutputFolder& folder_;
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
  // Named outputs that still hold what their name held, for a worker to let
  // go of: freeing a replaced file's blocks is then never the run's wait.
  std::vector<platform::PendingOutput> to_release_;  // guarded by mutex_
  bool stopping_ = false;                            // guarded by mutex_
  std::vector<std::thread> workers_;
};

// How many workers a run over `archive_size` bytes and `count` streams starts
// on `cores` cores: 0 where writing ahead does not pay and the run goes in
// order.
[[nodiscard]] int workers_that_pay(std::uint64_t archive_size, std::int32_t count, int cores);

}  // namespace dsplift
