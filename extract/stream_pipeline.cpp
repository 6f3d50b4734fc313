#include "extract/stream_pipeline.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "archive/archive_reader.hpp"
#include "extract/output_name.hpp"
#include "platform/endings.hpp"
#include "platform/room.hpp"

namespace dsplift {
namespace {

// The folder part of every output name, which the base name holds.
std::string folder_prefix(const std::string& base_name) {
  return base_name.substr(0, platform::folder_part_length(base_name));
}

// Whether the stream failed for a full disk or quota, with its name as it
// was (any step but the close, after which a new name may stay): the room of
// files dropped or replaced, once settled, may mend that.
bool room_may_mend(const StreamFailure& failure) {
  const auto* output = std::get_if<platform::OutputFailure>(&failure.cause);
  return output != nullptr && output->step != platform::OutputStep::close && platform::is_full_storage(output->error);
}

int workers_for(const platform::File& archive, std::int32_t count, std::optional<int> workers) {
  if (workers) return std::min(*workers, count);
  const auto size = platform::file_size(archive);
  return size ? workers_that_pay(*size, count, platform::usable_cores()) : 0;
}

}  // namespace

StreamPipeline::StreamPipeline(const platform::File& archive, const ArchiveHeader& header, std::int32_t count,
                               std::string base_name, const PipelineSettings& settings)
    : header_(header),
      count_(std::max(count, 0)),
      base_name_(std::move(base_name)),
      folder_(folder_prefix(base_name_), settings.naming),
      table_(archive, ENTRY_TABLE_WINDOW_SIZE),
      copier_(archive) {
  const int wanted = workers_for(archive, count_, settings.workers);
  if (wanted <= 0 || !folder_.allows_writing_ahead()) return;
  try {
    // The run's own buffers, every one at its largest, taken before the
    // workers take theirs: a run that goes on in order after them needs
    // nothing it did not have (a worker's stack stays mapped once the
    // worker is gone).
    copier_.take_all_memory_now();
    table_.take_memory_now();
    turns_read_.reserve(WriteAhead::MOST_STREAMS_IN_HAND);
    ahead_ = WriteAhead::start(archive, header_, folder_, wanted);
  } catch (const std::bad_alloc&) {
    ahead_.reset();
  }
  if (ahead_) return;
  // All or none: what a run in order never needs (a large copy block for
  // small streams) must not hold the room of what it does.
  copier_ = StreamCopier{archive};
  table_ = ReadWindow{archive, ENTRY_TABLE_WINDOW_SIZE};
  turns_read_ = {};
}

Result<StreamTurn, StreamFailure> StreamPipeline::read_record(std::int32_t index) {
  const auto entry = read_stream_entry(table_, header_, static_cast<std::uint32_t>(index));
  if (!entry) {
    const platform::SystemError error = entry.error() == ArchiveError::read_failed ? platform::last_error() : 0;
    return read_failed(StreamPart::record, entry_record_position(header_, static_cast<std::uint32_t>(index)), error);
  }
  return StreamTurn{index, *entry, make_output_name(base_name_, index)};
}

void StreamPipeline::read_ahead() {
  if (!ahead_->wants_more()) return;
  while (ahead_->has_room() && records_read_ < count_ && !table_failure_) {
    auto turn = read_record(records_read_);
    if (!turn) {
      table_failure_ = *turn.error();
      break;
    }
    ahead_->hand_over(*turn);
    ++records_read_;
  }
  ahead_->hand_over_batch();
}

Result<StreamTurn, StreamFailure> StreamPipeline::next() {
  if (ahead_) {
    read_ahead();
    if (ahead_->in_hand() == 0) return *table_failure_;
    turn_ = ahead_->turn_in_hand(0);
  } else if (next_read_turn_ < turns_read_.size()) {
    turn_ = std::move(turns_read_[next_read_turn_++]);
  } else if (table_failure_) {
    return *table_failure_;
  } else {
    auto turn = read_record(records_read_);
    if (!turn) return *turn.error();
    ++records_read_;
    turn_ = *turn;
  }
  ++next_turn_;
  return turn_;
}

StreamOutcome StreamPipeline::finish() {
  if (ahead_) return finish_ahead();
  return write_in_order(turn_);
}

StreamOutcome StreamPipeline::finish_ahead() {
  Draft draft = ahead_->take_back();
  if (auto* output = std::get_if<platform::PendingOutput>(&draft)) {
    StreamOutcome named = name_output(folder_, *output);
    ahead_->keep_replaced(platform::take_replaced(*output));
    // A full disk met in naming, beside the files in hand, is written again
    // in order, as a run in order writes it once its room is settled.
    if (!named || !room_may_mend(*named)) return named;
    draft = Redo{*named};
  }
  go_on_in_order();
  return write_in_order(turn_);
}

void StreamPipeline::go_on_in_order() {
  // The turns already read that the workers held, for the run to write in
  // order; their records are not read again.
  turns_read_.clear();
  next_read_turn_ = 0;
  for (std::int32_t i = 0; i < ahead_->in_hand(); ++i) turns_read_.push_back(ahead_->turn_in_hand(i));
  // Joins the workers and drops their files, unnamed, and the files that
  // names replaced; a disk they filled is settled where the stream meets it
  // again (write_in_order).
  ahead_.reset();
}

StreamOutcome StreamPipeline::write_in_order(const StreamTurn& turn) {
  platform::PendingOutput output;
  StreamOutcome outcome = write_and_name(turn, output);
  // The stream's name is as it was: once the room of every file dropped or
  // replaced before it is back, the stream is written once more. A file
  // whose write failed is emptied, not dropped, so that its room is back at
  // once and no new file is needed, which the room of files still being
  // freed could decide. Only a full disk waits for that room: settling
  // writes back whatever the filesystem holds unwritten, another program's
  // too.
  if (outcome && room_may_mend(*outcome)) {
    if (output && platform::start_over(output)) platform::discard(output);
    platform::settle_freed_room(folder_.handle());
    outcome = write_and_name(turn, output);
  }
  return outcome;
}

StreamOutcome StreamPipeline::write_and_name(const StreamTurn& turn, platform::PendingOutput& output) {
  if (auto failed =
          write_unnamed(copier_, header_, turn.entry, folder_, platform::name_in_folder(turn.output_name), output)) {
    return failed;
  }
  return name_output(folder_, output);
}

}  // namespace dsplift
