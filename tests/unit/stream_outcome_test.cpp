// Which message each failed step of an output gives, with the errors each
// system reports for it.

#include "extract/stream_outcome.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <ostream>

namespace dsplift {
namespace {

using platform::OutputStep;

struct OutcomeRow {
  const char* what;
  OutputStep step;
  platform::SystemError error;
  ExtractStatus status;
  friend void PrintTo(const OutcomeRow& row, std::ostream* os) { *os << row.what; }
};

#ifdef _WIN32
constexpr platform::SystemError NO_ROOM = ERROR_DISK_FULL;
constexpr platform::SystemError DEVICE_FAILED = ERROR_IO_DEVICE;
constexpr platform::SystemError DENIED = ERROR_ACCESS_DENIED;
constexpr platform::SystemError HELD_OPEN = ERROR_SHARING_VIOLATION;
constexpr platform::SystemError TOO_LARGE = ERROR_FILE_TOO_LARGE;
#else
constexpr platform::SystemError NO_ROOM = ENOSPC;
constexpr platform::SystemError DEVICE_FAILED = EIO;
constexpr platform::SystemError DENIED = EACCES;
constexpr platform::SystemError HELD_OPEN = EBUSY;
constexpr platform::SystemError TOO_LARGE = EFBIG;
#endif

const OutcomeRow ROWS[] = {
    // A file that cannot be made is "opening" whatever the error, as
    // creating it over the name was.
    {"MakeWithoutRoom", OutputStep::make, NO_ROOM, ExtractStatus::open_failed},
    {"MakeDenied", OutputStep::make, DENIED, ExtractStatus::open_failed},
    {"MakeOnAFailingDevice", OutputStep::make, DEVICE_FAILED, ExtractStatus::open_failed},
    {"RefusedName", OutputStep::refuse, DENIED, ExtractStatus::open_failed},
    // Bytes that did not make it, and a close that fails, are "writing".
    {"WriteWithoutRoom", OutputStep::write, NO_ROOM, ExtractStatus::write_failed},
    {"WriteOnAFailingDevice", OutputStep::write, DEVICE_FAILED, ExtractStatus::write_failed},
    {"WriteDenied", OutputStep::write, DENIED, ExtractStatus::write_failed},
    {"WritePastTheSizeLimit", OutputStep::write, TOO_LARGE, ExtractStatus::write_failed},
    {"CloseOnAFailingDevice", OutputStep::close, DEVICE_FAILED, ExtractStatus::write_failed},
    {"CloseDenied", OutputStep::close, DENIED, ExtractStatus::write_failed},
    // Naming is "writing" where the storage failed and "opening" where the
    // name was refused.
    {"NameWithoutRoom", OutputStep::name, NO_ROOM, ExtractStatus::write_failed},
    {"NameOnAFailingDevice", OutputStep::name, DEVICE_FAILED, ExtractStatus::write_failed},
    {"NameDenied", OutputStep::name, DENIED, ExtractStatus::open_failed},
    {"NameHeldOpen", OutputStep::name, HELD_OPEN, ExtractStatus::open_failed},
};

class StepOutcomeTest : public ::testing::TestWithParam<OutcomeRow> {};

TEST_P(StepOutcomeTest, GivesTheMessageOfTheStepThatFailed) {
  const OutcomeRow& row = GetParam();
  EXPECT_EQ(status_of({row.step, row.error}), row.status);
  const StreamFailure failure = output_failed({row.step, row.error});
  EXPECT_EQ(failure.status, row.status);
  const auto* cause = std::get_if<platform::OutputFailure>(&failure.cause);
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->error, row.error);
}

INSTANTIATE_TEST_SUITE_P(Steps, StepOutcomeTest, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string{info.param.what}; });

TEST(ErrorText, IsTheSystemsOwnOnOneLine) {
  const std::string text = platform::error_text(NO_ROOM);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.back(), '.');
}

}  // namespace
}  // namespace dsplift
