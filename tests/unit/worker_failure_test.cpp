// What the run makes of a stream a worker could not write, or could not
// name once written ahead: its failure is the stream's, the one a run in
// order meets, unless writing ahead may be what caused it (the space, the
// memory or the open files the streams in flight take), when the run writes
// the stream again in order.

#include <gtest/gtest.h>

#include <ostream>
#include <system_error>

#include "extract/write_ahead.hpp"
#include "tests/unit/system_errors.hpp"

namespace dsplift {
namespace {

using platform::Step;

struct WorkerFailureRow {
  const char* what;
  RunFailure failure;
  bool written_again;
  bool named_again;
  friend void PrintTo(const WorkerFailureRow& row, std::ostream* os) { *os << row.what; }
};

RunFailure output(Step step, std::error_code error) { return {Part::output, {step, error}}; }

const WorkerFailureRow ROWS[] = {
    {"WriteWithoutSpace", output(Step::write, NO_SPACE), true, true},
    {"WriteWithoutQuota", output(Step::write, NO_QUOTA), true, true},
    {"MakeWithoutSpace", output(Step::make, NO_SPACE), true, true},
    // After the close a new name may stay: the stream is not written again.
    {"CloseWithoutSpace", output(Step::close, NO_SPACE), true, false},
    // What a worker that could not have its memory leaves (WriteAhead::write_slot).
    {"WorkerWithoutMemory", output(Step::make, std::make_error_code(std::errc::not_enough_memory)), true, false},
    {"MakeWithoutMemory", output(Step::make, NO_MEMORY), true, false},
    // The descriptors of the files in flight, where the process may hold few.
    {"MakeWithoutADescriptor", output(Step::make, TOO_MANY_FILES), true, true},
    {"NameWithoutADescriptor", output(Step::name, TOO_MANY_FILES), true, true},
    // Failures a run in order meets alike: the first one is the run's.
    {"WriteOnAFailingDevice", output(Step::write, DEVICE_FAILED), false, false},
    {"WritePastTheSizeLimit", output(Step::write, TOO_LARGE), false, false},
    {"MakeDenied", output(Step::make, DENIED), false, false},
    {"NameDenied", output(Step::name, DENIED), false, false},
    {"RefusedFolderInTheWay", output(Step::refuse, platform::NameRefusal::folder), false, false},
    {"SampleDataUnreadable", {Part::sample_data, {Step::read, DEVICE_FAILED}, 0x100}, false, false},
    {"DspHeaderPastTheEnd", {Part::dsp_header, {Step::read, {}}, 0x100}, false, false},
    // A read failure is the archive's, whatever its number says.
    {"SampleDataReadWithoutSpace", {Part::sample_data, {Step::read, NO_SPACE}, 0x100}, false, false},
    {"SampleDataReadWithoutADescriptor", {Part::sample_data, {Step::read, TOO_MANY_FILES}, 0x100}, false, false},
};

class WorkerFailureTest : public ::testing::TestWithParam<WorkerFailureRow> {};

TEST_P(WorkerFailureTest, IsFinalUnlessWritingAheadMayHaveCausedIt) {
  EXPECT_EQ(written_again_in_order(GetParam().failure), GetParam().written_again) << "a worker's failure";
  EXPECT_EQ(named_again_in_order(GetParam().failure), GetParam().named_again) << "a failure in naming";
}

INSTANTIATE_TEST_SUITE_P(Failures, WorkerFailureTest, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string{info.param.what}; });

}  // namespace
}  // namespace dsplift
