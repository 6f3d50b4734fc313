// Runs ended from outside at random instants, by every signal whose default
// ends a process and that a user or a system sends to stop one: whatever the
// instant, the run leaves a prefix of complete outputs, every later name as
// it was and no temporary name, and dies of that signal; what it named has
// its listing block in a listing sent to a file. The instants come from a
// seeded generator, spread over the time a whole run takes here, so a
// failing round is found again with the same seed.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testkit/expected_run.hpp"
#include "tests/e2e/expectations.hpp"
#include "tests/e2e/tool_process_posix.hpp"

namespace dsplift::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// Spelled out here rather than taken from the tool, so that a signal the
// tool leaves out fails its case. The real-time signals follow.
const int FIXED_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
    SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT,
};

std::vector<int> ending_signals() {
  std::vector<int> signals(std::begin(FIXED_SIGNALS), std::end(FIXED_SIGNALS));
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) signals.push_back(signal_number);
  return signals;
}

std::string signal_name(int signal_number) {
  if (signal_number == SIGRTMAX) return "RTMAX";
  if (signal_number >= SIGRTMIN) {
    return signal_number == SIGRTMIN ? "RTMIN" : "RTMIN_plus_" + std::to_string(signal_number - SIGRTMIN);
  }
  return ::sigabbrev_np(signal_number);
}

// Valgrind keeps the last real-time signal for itself: under it, that
// signal never reaches the tool, and ignoring it stops Valgrind from starting.
bool launcher_keeps(int signal_number) {
  return signal_number == SIGRTMAX && fs::path{tool().command.front()}.filename() == "valgrind";
}

// Enough streams for the tool to write them ahead where it can, small
// enough for a run to take some milliseconds.
const fixture::BuiltArchive& archive() {
  static const fixture::BuiltArchive built = fixture::build_pattern_archive(200, 1024);
  return built;
}
const fixture::ExpectedRun& model() {
  static const fixture::ExpectedRun run = fixture::expected_run(archive().bytes, "music.sfx", "music");
  return run;
}

// What an earlier run left at a name; never what this run writes there.
Bytes earlier_file(std::size_t index) { return fixture::pattern(20 + index % 9, static_cast<std::uint8_t>(index)); }

bool holds(const fs::path& path, const std::vector<std::uint8_t>& expected) {
  const Bytes found = fixture::read_file(path);
  return std::equal(found.begin(), found.end(), expected.begin(), expected.end(),
                    [](std::byte a, std::uint8_t b) { return std::to_integer<std::uint8_t>(a) == b; });
}

// The archive, and an earlier run's file at every one of its output names:
// each output then replaces a name, through a temporary name of its own.
void put_archive_over_earlier_files(const Workspace& ws) {
  ASSERT_TRUE(fixture::write_file(ws.path("music.sfx"), archive().bytes));
  for (std::size_t i = 0; i < model().files.size(); ++i) {
    ASSERT_TRUE(fixture::write_file(ws.path(model().files[i].name), earlier_file(i)));
  }
}

// The outputs of streams 0..k-1 complete, the earlier file at every name
// from k on, and no other name: no temporary name, above all. Returns k.
std::size_t expect_a_prefix_over_earlier_files(const fs::path& directory) {
  const auto& files = model().files;
  std::size_t prefix = 0;
  while (prefix < files.size() && holds(directory / files[prefix].name, files[prefix].bytes)) ++prefix;
  for (std::size_t i = prefix; i < files.size(); ++i) {
    EXPECT_TRUE(fixture::read_file(directory / files[i].name) == earlier_file(i))
        << files[i].name << " is neither its output nor the earlier file";
  }
  std::vector<std::string> others;
  for (const std::string& name : every_name(directory)) {
    if (name != "music.sfx" && !(name.starts_with("music") && name.ends_with(".dsp"))) others.push_back(name);
  }
  EXPECT_TRUE(others.empty()) << "left beside the outputs: " << others.front();
  EXPECT_EQ(every_name(directory).size(), files.size() + 1);
  return prefix;
}

// A whole run of `launch`, and how long it took here: the span the random
// instants are drawn from.
struct TimedRun {
  Ending ending;
  std::chrono::microseconds took{};
};
TimedRun time_a_whole_run(const Launch& launch) {
  const auto start = std::chrono::steady_clock::now();
  TimedRun run{run_to_end(launch), {}};
  run.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return run;
}

// Starts `launch`, sends `signal_number` after `delay`, and waits for the end.
Ending signal_after(const Launch& launch, int signal_number, std::chrono::microseconds delay) {
  ToolProcess tool_process{launch};
  std::this_thread::sleep_for(delay);
  ::kill(tool_process.pid(), signal_number);
  return tool_process.wait();
}

// How the rounds of one case ended.
struct Tally {
  int ended_by_the_signal = 0;
  int ended_before_it = 0;
  int outputs_named_before_the_signal = 0;
};

struct Where {
  const char* name;
  bool without_proc;  // no unnamed files: every output is made under a temporary name
};
constexpr Where WHERE[] = {{"with unnamed files", false}, {"with /proc hidden", true}};
constexpr int ROUNDS = 3;
constexpr std::uint32_t SEED = 0x5eed'0001;

class EndingSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignalTest, AtAnyInstantLeavesAPrefixAndEveryLaterEarlierFile) {
  const int signal_number = GetParam();
  if (launcher_keeps(signal_number)) GTEST_SKIP() << "the tool's launcher keeps this signal for itself";
  std::mt19937 instants{SEED + static_cast<std::uint32_t>(signal_number)};
  Tally tally;
  for (const Where& where : WHERE) {
    Launch launch;
    launch.arguments = {"music.sfx"};
    launch.without_proc = where.without_proc;
    const Workspace timing;
    put_archive_over_earlier_files(timing);
    if (HasFatalFailure()) return;
    launch.directory = timing.dir();
    const TimedRun timed = time_a_whole_run(launch);
    if (timed.ending.status == NO_MOUNT_NAMESPACE) GTEST_SKIP() << "no mount namespace to hide /proc in here";
    // A memory checker's or a sanitizer's runtime, unlike the tool, cannot
    // do without /proc, and says so; the tool never names it.
    if (where.without_proc && timed.ending.status != 0 && timed.ending.err.find("/proc") != std::string::npos) {
      GTEST_SKIP() << "the tool's launcher cannot start with /proc hidden: " << timed.ending.err;
    }
    ASSERT_EQ(timed.ending.status, 0) << timed.ending.err;
    const auto whole_run = timed.took;
    std::uniform_int_distribution<std::int64_t> instant{0, whole_run.count()};
    for (int round = 0; round < ROUNDS; ++round) {
      const std::chrono::microseconds delay{instant(instants)};
      SCOPED_TRACE(std::string{where.name} + ", signal after " + std::to_string(delay.count()) + " us of a " +
                   std::to_string(whole_run.count()) + " us run");
      const Workspace ws;
      put_archive_over_earlier_files(ws);
      if (HasFatalFailure()) return;
      launch.directory = ws.dir();
      const Ending ending = signal_after(launch, signal_number, delay);
      const std::size_t prefix = expect_a_prefix_over_earlier_files(ws.dir());
      if (ending.signal == 0) {
        // The run was over before the signal came.
        EXPECT_EQ(ending.status, 0);
        EXPECT_EQ(prefix, model().files.size());
        ++tally.ended_before_it;
        continue;
      }
      EXPECT_EQ(ending.signal, signal_number) << ending.err;
      ++tally.ended_by_the_signal;
      tally.outputs_named_before_the_signal += static_cast<int>(prefix);
    }
  }
  RecordProperty("ended_by_the_signal", tally.ended_by_the_signal);
  RecordProperty("ended_before_it", tally.ended_before_it);
  RecordProperty("outputs_named_before_the_signal", tally.outputs_named_before_the_signal);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest, ::testing::ValuesIn(ending_signals()),
                         [](const auto& info) { return signal_name(info.param); });

// A signal ignored when the run starts stays ignored: nohup and trap '' ask
// for the run to go on, and it completes, however often the signal comes.
TEST(IgnoredEndingSignals, LeaveTheRunToComplete) {
  const int ignored[] = {SIGHUP, SIGUSR1, SIGALRM, SIGXCPU, SIGRTMIN, SIGRTMIN + 7};
  std::mt19937 instants{SEED};
  for (const int signal_number : ignored) {
    SCOPED_TRACE(signal_name(signal_number));
    const Workspace ws;
    put_archive_over_earlier_files(ws);
    if (HasFatalFailure()) return;
    Launch launch = launch_in(ws.dir());
    launch.ignored_signals = {signal_number};
    ToolProcess tool_process{launch};
    std::uniform_int_distribution<int> pause{0, 2000};
    while (tool_process.running()) {
      ::kill(tool_process.pid(), signal_number);
      std::this_thread::sleep_for(std::chrono::microseconds(pause(instants)));
    }
    const Ending ending = tool_process.wait();
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(ending.out, model().out);
    EXPECT_EQ(expect_a_prefix_over_earlier_files(ws.dir()), model().files.size());
  }
}

// The listing blocks complete in `listing`, which must be the start of the
// listing a whole run prints.
std::size_t complete_blocks(const std::string& listing) {
  EXPECT_EQ(listing, model().out.substr(0, listing.size())) << "the listing is not the start of a whole run's";
  std::size_t blocks = 0;
  for (std::size_t at = listing.find("\tHeader offset:\t"); at != std::string::npos;
       at = listing.find("\tHeader offset:\t", at + 1)) {
    if (listing.find('\n', at) != std::string::npos) ++blocks;
  }
  return blocks;
}

// A listing sent to a file: every output named before the signal has its
// block there, since a name is given only once its block has left the
// process; at most the block of the stream in hand comes before its name.
class ListingToAFileTest : public ::testing::TestWithParam<int> {};

TEST_P(ListingToAFileTest, HoldsTheBlockOfEveryNamedOutput) {
  const int signal_number = GetParam();
  std::mt19937 instants{SEED + 100 + static_cast<std::uint32_t>(signal_number)};
  const Workspace timing;
  ASSERT_TRUE(fixture::write_file(timing.path("music.sfx"), archive().bytes));
  const TimedRun timed = time_a_whole_run(launch_in(timing.dir()));
  ASSERT_EQ(timed.ending.status, 0) << timed.ending.err;
  const auto whole_run = timed.took;
  std::uniform_int_distribution<std::int64_t> instant{0, whole_run.count()};
  int ended_by_the_signal = 0;
  for (int round = 0; round < 2 * ROUNDS; ++round) {
    const std::chrono::microseconds delay{instant(instants)};
    SCOPED_TRACE("signal after " + std::to_string(delay.count()) + " us of a " + std::to_string(whole_run.count()) +
                 " us run");
    const Workspace ws;
    ASSERT_TRUE(fixture::write_file(ws.path("music.sfx"), archive().bytes));
    fs::create_directory(ws.path("listing"));
    Launch launch = launch_in(ws.dir());
    launch.listing = Listing::file;
    launch.listing_file = ws.path("listing/out.txt");
    const Ending ending = signal_after(launch, signal_number, delay);
    if (ending.signal == 0) {
      EXPECT_EQ(ending.status, 0);
      continue;
    }
    EXPECT_EQ(ending.signal, signal_number);
    ++ended_by_the_signal;
    std::size_t named = 0;
    while (named < model().files.size() && holds(ws.path(model().files[named].name), model().files[named].bytes)) {
      ++named;
    }
    const Bytes listed = fixture::read_file(launch.listing_file);
    const std::size_t blocks =
        complete_blocks(std::string{reinterpret_cast<const char*>(listed.data()), listed.size()});
    EXPECT_GE(blocks, named) << "outputs named without their listing block";
    EXPECT_LE(blocks, named + 1) << "listing blocks of streams not yet in hand";
  }
  RecordProperty("ended_by_the_signal", ended_by_the_signal);
}

INSTANTIATE_TEST_SUITE_P(Signals, ListingToAFileTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return signal_name(info.param); });

}  // namespace
}  // namespace dsplift::e2e
