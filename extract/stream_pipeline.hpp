#pragma once

// The one pipeline from a stream's record to its named output. It reads
// each record once, gives the run each stream's turn in order (its index,
// record and output name, for the listing), and then, asked to finish that
// stream, gives its final outcome. Running in order is the case with no
// workers, where the run's own thread writes each stream at its turn;
// written ahead, workers write the streams whose records were read ahead
// and the run's thread names them, in order. Either way the outcome of
// every stream is the one a run in order meets:
// - a failure before a stream's name is given (making its file, writing
//   it, reading the archive) leaves nothing visible, so the streams in hand
//   are dropped unnamed and the run writes that stream again in order, and
//   every stream after it (Redo);
// - a full disk or quota that leaves the name as it was, in naming too, is
//   final only once the room of every file dropped or replaced before it
//   has been settled and the stream written once more, in order: what the
//   filesystem frees in the background, after a close, must not move the
//   failure;
// - any other failure at or after naming is final where it falls.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/read_window.hpp"
#include "archive/result.hpp"
#include "archive/sound_archive.hpp"
#include "extract/stream_extractor.hpp"
#include "extract/stream_outcome.hpp"
#include "extract/stream_turn.hpp"
#include "extract/write_ahead.hpp"
#include "platform/files.hpp"
#include "platform/outputs.hpp"

namespace dsplift {

struct PipelineSettings {
  // Workers that write ahead: chosen from the archive and the cores at hand
  // when empty; 0 for a run in order.
  std::optional<int> workers;
  platform::NamingWay naming = platform::NamingWay::fastest;
};

class StreamPipeline {
 public:
  StreamPipeline(const platform::File& archive, const ArchiveHeader& header, std::int32_t count, std::string base_name,
                 const PipelineSettings& settings);

  // Whether every stream has had its turn.
  [[nodiscard]] bool ended() const { return next_turn_ == count_; }

  // The next stream's turn, or why its record cannot be read (which ends
  // the run there).
  [[nodiscard]] Result<StreamTurn, StreamFailure> next();

  // Writes the stream of the turn last given, or takes the workers' copy of
  // it, and names it: empty once it has its name, else the failure, which
  // is final.
  [[nodiscard]] StreamOutcome finish();

 private:
  Result<StreamTurn, StreamFailure> read_record(std::int32_t index);
  void read_ahead();
  StreamOutcome finish_ahead();
  void go_on_in_order();
  StreamOutcome write_in_order(const StreamTurn& turn);
  StreamOutcome write_and_name(const StreamTurn& turn, platform::PendingOutput& output);

  const ArchiveHeader header_;
  const std::int32_t count_;
  const std::string base_name_;
  platform::OutputFolder folder_;
  ReadWindow table_;
  StreamCopier copier_;  // the run's own thread's

  std::int32_t next_turn_ = 0;                  // the index of the next turn to give
  std::int32_t records_read_ = 0;               // records read from the table so far
  std::optional<StreamFailure> table_failure_;  // why record records_read_ could not be read
  // Turns read but not yet given: those that were in the workers' hands
  // when the run went on in order.
  std::vector<StreamTurn> turns_read_;
  std::size_t next_read_turn_ = 0;
  StreamTurn turn_;  // the turn last given

  std::unique_ptr<WriteAhead> ahead_;
};

}  // namespace dsplift
