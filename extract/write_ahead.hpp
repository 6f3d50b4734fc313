#pragma once

// Streams written ahead of the run by worker threads and named by the run,
// in order.
//
// However the run ends, it leaves what doc/design.md ("What an ending
// leaves") says, as a run in order does. Writing ahead keeps that so:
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

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/read_window.hpp"
#include "archive/sound_archive.hpp"
#include "extract/stream_extractor.hpp"
#include "extract/wake_up.hpp"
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
  // One stream in the workers' hands. The ring of them is handed round
  // without a lock: the run fills a free slot and hands it over, one worker
  // takes it and writes it, and the run takes it back once it is done.
  enum SlotState : int { FREE, HANDED, DONE };
  struct Slot {
    std::atomic<int> state{FREE};
    // Owned by the run while FREE, by the worker that took it while HANDED,
    // and by the run again once DONE.
    StreamEntry entry;
    std::string name;  // in the output folder
    ExtractStatus status = ExtractStatus::written;
    platform::PendingOutput output;
  };

  WriteAhead(const platform::File& archive, const ArchiveHeader& header, std::int32_t count,
             const platform::OutputFolder& folder, std::string base_name, std::size_t capacity);
  void hand_over_ahead();
  void work();
  bool release_one();
  void write_slot(Slot& slot, StreamSources& sources, CopyBuffer& buffer);

  const platform::File& archive_;
  const ArchiveHeader header_;
  const std::int32_t count_;
  const platform::OutputFolder& folder_;
  const std::string base_name_;
  std::vector<Slot> ring_;  // slot i % size holds the i-th stream handed over
  ReadWindow table_;        // the records ahead of the run's own reading
  // The run's own: the next stream to hand over and to commit, and whether a
  // record could not be read (nothing is handed over from there).
  std::int32_t next_ = 0;
  std::int32_t committed_ = 0;
  bool table_ends_ = false;

  std::atomic<std::int32_t> handed_{0};  // streams handed over so far
  std::atomic<std::int32_t> taken_{0};   // streams taken by a worker so far
  // Changes whenever there is something new for a worker (a stream, a file
  // to close, or the end), and whenever a worker is done with a stream.
  WakeUp news_;
  WakeUp done_;
  std::atomic<bool> stopping_{false};

  // What the names of named outputs held, kept open for a worker to close:
  // freeing a replaced file's blocks is then never the run's wait.
  std::mutex release_mutex_;
  std::vector<platform::File> to_release_;  // guarded by release_mutex_
  std::atomic<bool> releases_waiting_{false};

  std::vector<std::thread> workers_;
};

// How many workers a run over `archive_size` bytes and `count` streams starts
// on `cores` cores: 0 where writing ahead does not pay and the run goes in
// order.
[[nodiscard]] int workers_that_pay(std::uint64_t archive_size, std::int32_t count, int cores);

}  // namespace dsplift
