#pragma once

// The one pipeline from a stream's record to its named output. It reads
// each record once, gives the run each stream's task in order (its index,
// record and output name, for the listing), and then, asked to finish that
// stream, gives its final outcome. A serial run ("in order") is the case
// with no workers, where the run's own thread writes each stream as its
// task comes; a parallel run ("written ahead") has workers write the streams
// whose records were read ahead, and the run's thread names them, in order. Either way the outcome of
// every stream is the one a run in order meets: the redo rule is in
// doc/design.md ("One stream, from record to name").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/read_window.hpp"
#include "archive/run_failure.hpp"
#include "archive/sound_archive.hpp"
#include "extract/output_name.hpp"
#include "extract/run_settings.hpp"
#include "extract/stream_copier.hpp"
#include "extract/stream_task.hpp"
#include "extract/worker_gauge.hpp"
#include "extract/write_ahead.hpp"
#include "platform/files.hpp"
#include "platform/outputs.hpp"
#include "platform/result.hpp"

namespace dsplift {

class StreamPipeline {
 public:
  StreamPipeline(const platform::File& archive, const ArchiveHeader& header, std::int32_t count,
                 const BaseName& base_name, const RunSettings& settings);

  // Whether every stream's task has been given.
  [[nodiscard]] bool ended() const { return next_task_ == count_; }

  // The next stream's task, or why its record cannot be read (which ends
  // the run there).
  [[nodiscard]] Result<StreamTask, RunFailure> next();

  // Writes the stream of the task last given, or takes the workers' copy of
  // it, and names it: empty once it has its name, else the failure, which
  // is final.
  [[nodiscard]] std::optional<RunFailure> finish();

 private:
  Result<StreamTask, RunFailure> read_record(std::int32_t index);
  void read_ahead();
  std::optional<RunFailure> finish_ahead();
  WorkerResult write_here(const StreamTask& task);
  void measure_workers(bool written_here);
  void switch_to_serial();
  std::optional<RunFailure> write_in_order(const StreamTask& task);
  std::optional<RunFailure> write_and_name(const StreamTask& task, platform::PendingOutput& output);

  const ArchiveHeader header_;
  const std::int32_t count_;
  const std::string stem_;
  platform::OutputFolder folder_;
  ReadWindow table_;
  ThreadBuffers buffers_;  // the run's own thread's

  std::int32_t next_task_ = 0;               // the index of the next task to give
  std::int32_t records_read_ = 0;            // records read from the table so far
  std::optional<RunFailure> table_failure_;  // why record records_read_ could not be read
  // Tasks read but not yet given: those that were in the workers' hands
  // when the run went on in order.
  std::vector<StreamTask> tasks_read_;
  std::size_t next_read_task_ = 0;
  StreamTask task_;  // the task last given

  std::unique_ptr<WriteAhead> ahead_;
  std::optional<WorkerGauge> gauge_;  // where workers are started as they pay
};

}  // namespace dsplift
