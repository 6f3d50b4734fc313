// What the run makes of a stream a worker could not write: its failure is
// the stream's, the one a run in order meets, unless writing ahead may be
// what caused it (the space or the memory the streams in flight take), when
// the run writes the stream again in order.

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
  friend void PrintTo(const WorkerFailureRow& row, std::ostream* os) { *os << row.what; }
};

RunFailure output(Step step, std::error_code error) { return {Part::output, {step, error}}; }

const WorkerFailureRow ROWS[] = {
    {"WriteWithoutSpace", output(Step::write, NO_SPACE), true},
    {"WriteWithoutQuota", output(Step::write, NO_QUOTA), true},
    {"MakeWithoutSpace", output(Step::make, NO_SPACE), true},
    // What a worker that could not have its memory leaves (WriteAhead::write_slot).
    {"WorkerWithoutMemory", output(Step::make, std::make_error_code(std::errc::not_enough_memory)), true},
    {"MakeWithoutMemory", output(Step::make, NO_MEMORY), true},
    // Failures a run in order meets alike: the first one is the run's.
    {"WriteOnAFailingDevice", output(Step::write, DEVICE_FAILED), false},
    {"WritePastTheSizeLimit", output(Step::write, TOO_LARGE), false},
    {"MakeDenied", output(Step::make, DENIED), false},
    {"RefusedFolderInTheWay", output(Step::refuse, platform::NameRefusal::folder), false},
    {"SampleDataUnreadable", {Part::sample_data, {Step::read, DEVICE_FAILED}, 0x100}, false},
    {"DspHeaderPastTheEnd", {Part::dsp_header, {Step::read, {}}, 0x100}, false},
    // A read failure is the archive's, whatever its number says.
    {"SampleDataReadWithoutSpace", {Part::sample_data, {Step::read, NO_SPACE}, 0x100}, false},
};

class WorkerFailureTest : public ::testing::TestWithParam<WorkerFailureRow> {};

TEST_P(WorkerFailureTest, IsFinalUnlessWritingAheadMayHaveCausedIt) {
  EXPECT_EQ(written_again_in_order(GetParam().failure), GetParam().written_again);
}

INSTANTIATE_TEST_SUITE_P(Failures, WorkerFailureTest, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string{info.param.what}; });

}  // namespace
}  // namespace dsplift
