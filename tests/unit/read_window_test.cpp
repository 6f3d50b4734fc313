// A read through a window must answer exactly as a direct read of the file:
// the same bytes and the same status, wherever the file ends.

#include "archive/read_window.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "testkit/archive_builder.hpp"

namespace dsplift {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

constexpr std::size_t FILE_SIZE = 1000;
constexpr std::size_t CAPACITY = 64;

class ReadWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name of its own, so that test runs side by side never share a file.
    path_ = fixture::unique_temporary_path("dsplift-window-", ".bin");
    ASSERT_TRUE(fixture::write_file(path_, fixture::pattern(FILE_SIZE, 9)));
    auto opened = platform::open_for_reading(path_.string());
    ASSERT_TRUE(opened);
    file_ = std::move(*opened);
  }
  void TearDown() override {
    file_ = platform::File{};
    fs::remove(path_);
  }

  // Reads `size` bytes at `position` through `window` and directly, and
  // checks that both give the same status and, when complete, the same bytes.
  void expect_same_as_direct(ReadWindow& window, std::uint64_t position, std::size_t size) {
    SCOPED_TRACE("read of " + std::to_string(size) + " bytes at " + std::to_string(position));
    Bytes through_window(size);
    Bytes direct(size);
    const auto failed = window.read(position, through_window);
    const auto failed_direct = platform::read_at(file_, position, direct);
    ASSERT_EQ(failed.has_value(), failed_direct.has_value());
    if (failed) {
      ASSERT_EQ(failed->error, failed_direct->error);
    } else {
      ASSERT_EQ(through_window, direct);
    }
  }

  fs::path path_;
  platform::File file_;
};

struct Step {
  std::uint64_t position;
  std::size_t size;
};

// Each walk starts with a fresh window: steps forward that refill it, reads
// across the end of what it holds, jumps back and far ahead, reads larger
// than it reads ahead, and reads up to, across and past the end of the file.
TEST_F(ReadWindowTest, AnswersEveryWalkAsTheFileDoes) {
  const std::vector<std::vector<Step>> walks{
      {{0, 32}, {32, 32}, {64, 32}, {96, 32}, {128, 32}},
      {{10, 16}, {60, 16}, {100, 16}, {5, 16}, {900, 16}, {20, 0}},
      {{0, 16}, {0, 200}, {200, 16}, {216, 15}, {231, 17}},
      {{950, 16}, {966, 16}, {982, 16}, {998, 16}, {998, 2}, {1000, 0}, {1000, 1}},
      {{900, 16}, {990, 16}, {980, 16}, {940, 16}, {960, 40}, {960, 41}},
      {{2000, 16}, {980, 10}, {995, 5}, {996, 5}},
      {{0, 16}, {std::uint64_t{1} << 63, 16}, {16, 16}, {UINT64_MAX - 8, 4}},
  };
  for (const auto& walk : walks) {
    ReadWindow window{file_, CAPACITY};
    for (const Step& step : walk) expect_same_as_direct(window, step.position, step.size);
  }
}

TEST_F(ReadWindowTest, AnswersALongRandomWalkAsTheFileDoes) {
  ReadWindow window{file_, CAPACITY};
  std::uint32_t state = 12345;
  const auto next = [&state](std::uint32_t bound) {
    state = state * 1664525U + 1013904223U;
    return (state >> 8) % bound;
  };
  std::uint64_t position = 0;
  for (int i = 0; i < 2000; ++i) {
    position = next(8) == 0 ? next(FILE_SIZE + 40) : position + next(24);
    const std::size_t size = next(10) == 0 ? next(3 * CAPACITY) : next(CAPACITY / 4 + 1);
    expect_same_as_direct(window, position, size);
    position += size;
    if (position > FILE_SIZE + 40) position = 0;
  }
}

}  // namespace
}  // namespace dsplift
