// The benchmark's archives are streamed to disk; they must be byte for byte
// the archives the tests build in memory, so what the tests prove about the
// layout holds for the workloads too.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testkit/archive_builder.hpp"

namespace dsplift::fixture {
namespace {

namespace fs = std::filesystem;

TEST(PatternGeneratorTest, SuccessiveFillsContinueOneSequence) {
  const Bytes whole = pattern(30, 5);
  Bytes pieces(30);
  PatternGenerator generator{5};
  generator.fill(std::span{pieces}.first(10));
  generator.fill(std::span{pieces}.subspan(10));
  EXPECT_EQ(pieces, whole);
}

struct StreamedCase {
  std::size_t count;
  std::size_t sample_size;

  friend void PrintTo(const StreamedCase& c, std::ostream* os) {
    *os << c.count << " streams of " << c.sample_size << " bytes";
  }
};

class StreamedArchiveTest : public ::testing::TestWithParam<StreamedCase> {};

TEST_P(StreamedArchiveTest, MatchesTheArchiveBuiltInMemory) {
  const auto [count, sample_size] = GetParam();
  // A name of its own, so that test runs side by side never share a file.
  const fs::path path = unique_temporary_path("dsplift-streamed-", ".sfx");
  ASSERT_TRUE(write_pattern_archive(path, count, sample_size));
  const Bytes streamed = read_file(path);
  fs::remove(path);
  EXPECT_EQ(streamed, build_pattern_archive(count, sample_size).bytes);
}

// Empty, sizes off the 32-byte alignment, and samples longer than the block
// the writer streams them through.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamedArchiveTest,
                         ::testing::Values(StreamedCase{0, 0}, StreamedCase{3, 40}, StreamedCase{5, 0},
                                           StreamedCase{2, (std::size_t{1} << 20) + 7}),
                         [](const auto& info) {
                           return std::to_string(info.param.count) + "StreamsOf" +
                                  std::to_string(info.param.sample_size) + "Bytes";
                         });

}  // namespace
}  // namespace dsplift::fixture
