#include "extract/stream_pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "archive/archive_reader.hpp"
#include "platform/process_setup.hpp"

namespace dsplift {
namespace {

WorkerPlan plan_for(const platform::File& archive, std::int32_t count, std::optional<int> workers) {
  if (workers) return WorkerPlan{std::min(*workers, count), false};
  const auto size = platform::file_size(archive);
  return size ? plan_workers(*size, count, platform::usable_cores()) : WorkerPlan{};
}

std::int64_t nanoseconds_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether the stream failed for a full disk or quota, with its name as it
// was (any step but the close, after which a new name may stay): the space
// of files dropped or replaced, once settled, may mend that.
bool free_space_may_mend(const RunFailure& failure) {
  return failure.part == Part::output && failure.cause.step != platform::Step::close &&
         platform::is_full_storage(failure.cause.error);
}

}  // namespace

StreamPipeline::StreamPipeline(const platform::File& archive, const ArchiveHeader& header, std::int32_t count,
                               const BaseName& base_name, const RunSettings& settings)
    : header_(header),
      count_(std::max(count, 0)),
      stem_(base_name.stem),
      folder_(base_name.folder, settings.naming, archive),
      table_(archive, ENTRY_TABLE_WINDOW_SIZE),
      buffers_(archive) {
  folder_.register_for_cleanup();
  const WorkerPlan plan = plan_for(archive, count_, settings.workers);
  if (plan.most <= 0 || !folder_.allows_writing_ahead()) return;
  try {
    // The run's own buffers, every one at its largest, taken before the
    // workers take theirs: a run that goes on in order after them needs
    // nothing it did not have (a worker's stack stays mapped once the
    // worker is gone).
    buffers_.take_all_memory_now();
    table_.take_memory_now();
    tasks_read_.reserve(WriteAhead::MOST_STREAMS_IN_FLIGHT);
    ahead_ = WriteAhead::start(archive, header_, folder_,
                               plan.measured ? std::min(WorkerGauge::FIRST_WORKERS, plan.most) : plan.most, plan.most);
    if (ahead_ && plan.measured) gauge_.emplace(plan.most);
  } catch (const std::bad_alloc&) {
    ahead_.reset();
  }
  if (ahead_) return;
  // All or none: what a run in order never needs (a large copy block for
  // small streams) must not hold the memory of what it does.
  buffers_ = ThreadBuffers{archive};
  table_ = ReadWindow{archive, ENTRY_TABLE_WINDOW_SIZE};
  tasks_read_ = {};
}

Result<StreamTask, RunFailure> StreamPipeline::read_record(std::int32_t index) {
  const auto entry = read_stream_entry(table_, header_, static_cast<std::uint32_t>(index));
  if (!entry) return *entry.error();
  return StreamTask{index, *entry, make_output_name(stem_, index)};
}

void StreamPipeline::read_ahead() {
  if (ahead_->wants_more()) {
    while (ahead_->has_free_slot() && records_read_ < count_ && !table_failure_) {
      auto task = read_record(records_read_);
      if (!task) {
        table_failure_ = *task.error();
        break;
      }
      ahead_->submit(*task);
      ++records_read_;
    }
  }
  if (!gauge_ || gauge_->writes_ahead()) ahead_->submit_batch();
}

Result<StreamTask, RunFailure> StreamPipeline::next() {
  if (ahead_) {
    read_ahead();
    if (ahead_->in_flight() == 0) return *table_failure_;
    task_ = ahead_->task_in_flight(0);
  } else if (next_read_task_ < tasks_read_.size()) {
    task_ = std::move(tasks_read_[next_read_task_++]);
  } else if (table_failure_) {
    return *table_failure_;
  } else {
    auto task = read_record(records_read_);
    if (!task) return *task.error();
    ++records_read_;
    task_ = *task;
  }
  ++next_task_;
  return task_;
}

std::optional<RunFailure> StreamPipeline::finish() {
  if (ahead_) return finish_ahead();
  return write_in_order(task_);
}

std::optional<RunFailure> StreamPipeline::finish_ahead() {
  // A stream not handed to the workers is the run's own to write.
  std::optional<WorkerResult> collected = ahead_->collect();
  WorkerResult result = collected ? std::move(*collected) : write_here(task_);
  if (const auto* failed = std::get_if<RunFailure>(&result); failed != nullptr && !written_again_in_order(*failed)) {
    return *failed;
  }
  if (auto* output = std::get_if<platform::PendingOutput>(&result)) {
    std::optional<RunFailure> named = name_output(folder_, *output);
    ahead_->keep_replaced(output->take_replaced());
    if (!named) {
      measure_workers(!collected);
      return named;
    }
    // A full disk, or the last open file, met in naming beside the files in
    // flight, is written again in order, as a run in order writes it.
    if (!named_again_in_order(*named)) return named;
  }
  switch_to_serial();
  return write_in_order(task_);
}

WorkerResult StreamPipeline::write_here(const StreamTask& task) {
  platform::PendingOutput output;
  if (auto failed = write_unnamed(buffers_, header_, task.entry, folder_, task.name, output)) return *failed;
  return output;
}

void StreamPipeline::measure_workers(bool written_here) {
  if (!gauge_) return;
  switch (gauge_->after_stream(nanoseconds_now(), ahead_->found_unwritten(), written_here, ahead_->workers())) {
    case WorkerGauge::Action::none:
      break;
    case WorkerGauge::Action::add_worker:
      // Without the memory or the thread, the run goes on with those it has.
      (void)ahead_->add_worker();
      break;
    case WorkerGauge::Action::write_in_order:
      switch_to_serial();
      break;
  }
}

void StreamPipeline::switch_to_serial() {
  // The tasks already read that the workers held, for the run to write in
  // order; their records are not read again.
  tasks_read_.clear();
  next_read_task_ = 0;
  for (std::int32_t i = 0; i < ahead_->in_flight(); ++i) tasks_read_.push_back(ahead_->task_in_flight(i));
  // Joins the workers and drops their files, unnamed, and the files that
  // names replaced; a disk they filled is settled where the stream meets it
  // again (write_in_order).
  ahead_.reset();
  gauge_.reset();
}

std::optional<RunFailure> StreamPipeline::write_in_order(const StreamTask& task) {
  platform::PendingOutput output;
  std::optional<RunFailure> failed = write_and_name(task, output);
  // The second try after a full disk (doc/design.md, "One stream, from
  // record to name"). A file whose write failed is emptied, not dropped, so
  // that its space is back at once and no new file is needed, which the
  // space of files still being freed could decide.
  if (failed && free_space_may_mend(*failed)) {
    if (output && output.start_over()) output.discard();
    folder_.settle_freed_space();
    failed = write_and_name(task, output);
  }
  return failed;
}

std::optional<RunFailure> StreamPipeline::write_and_name(const StreamTask& task, platform::PendingOutput& output) {
  if (auto failed = write_unnamed(buffers_, header_, task.entry, folder_, task.name, output)) {
    return failed;
  }
  return name_output(folder_, output);
}

}  // namespace dsplift
