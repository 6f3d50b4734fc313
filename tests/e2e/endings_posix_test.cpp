// Runs ended from outside by a signal, as one table over the signal, the
// build, whether earlier files stand at the output names, where the listing
// goes and when the signal comes: whatever the instant, the run leaves a
// prefix of complete outputs, every later name as it was and no temporary
// name (a kill may leave one, complete), and dies of that signal; every
// output it named has its listing block in the listing, and at most the
// block of the stream in hand comes before its name. The instants come from
// a seeded generator, spread over the time a whole run takes here, so a
// failing round is found again with the same seed. The instants in the
// middle of a stream and once a failure is explained are not raced for: the
// preloaded library holds the run there until the signal has been sent.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/expectations.hpp"
#include "tests/e2e/preloaded_library_posix.hpp"
#include "tests/e2e/scene.hpp"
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

// Which build runs: the tool under test (whatever this registration of the
// suite launches), or one of the test builds, each run here directly.
enum class Build {
  under_test,
  ahead,            // three workers, whatever the archive
  temporary_names,  // in order, every output through a temporary name, as where /proc is hidden
};

// When the signal comes.
enum class When {
  any_instant,  // at a random instant of a whole run's time
  far_ahead,    // once the run has named hundreds of outputs and its workers hold more
  mid_stream,   // held by the preloaded library a megabyte into a large stream, before its name
  // Held by the preloaded library once a failure's explanation is on
  // standard error, the archive cut short in its last stream.
  at_the_explanation,
};

struct SignalRow {
  int signal;
  Build build;
  bool earlier_files;  // an earlier run's file at output names, which the run replaces
  Listing listing;     // a pipe the case reads, or a file
  When when;
  // The archive and its outputs in a folder below the one the run starts in
  // (dsplift rips/music.sfx), where a temporary name must be removed too.
  bool outputs_elsewhere = false;

  friend void PrintTo(const SignalRow& row, std::ostream* os) { *os << signal_name(row.signal); }
};

std::string row_name(const SignalRow& row) {
  static const char* const BUILDS[] = {"", "_Ahead", "_TemporaryNames"};
  std::string name = signal_name(row.signal) + BUILDS[static_cast<int>(row.build)];
  if (row.earlier_files) name += "_OverEarlierFiles";
  if (row.listing == Listing::file) name += "_ListingToAFile";
  if (row.when == When::far_ahead) name += "_FarAhead";
  if (row.when == When::mid_stream) name += "_MidStream";
  if (row.when == When::at_the_explanation) name += "_AtTheExplanation";
  if (row.outputs_elsewhere) name += "_InAnotherFolder";
  return name;
}

std::vector<SignalRow> signal_rows() {
  std::vector<SignalRow> rows;
  constexpr Build BUILDS[] = {Build::under_test, Build::ahead, Build::temporary_names};
  for (const int signal_number : ending_signals()) {
    for (const Build build : BUILDS) rows.push_back({signal_number, build, true, Listing::captured, When::any_instant});
  }
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    for (const Build build : BUILDS) rows.push_back({signal_number, build, false, Listing::file, When::any_instant});
  }
  for (const int signal_number : {SIGINT, SIGTERM, SIGKILL}) {
    rows.push_back({signal_number, Build::ahead, true, Listing::captured, When::far_ahead});
  }
  return rows;
}

// The instant that needs no random draw: in the middle of a large stream,
// through every build, the signals a user or a script most often sends.
std::vector<SignalRow> mid_stream_rows() {
  std::vector<SignalRow> rows;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    for (const Build build : {Build::under_test, Build::ahead, Build::temporary_names}) {
      rows.push_back({signal_number, build, false, Listing::captured, When::mid_stream});
    }
  }
  for (const Build build : {Build::under_test, Build::temporary_names}) {
    rows.push_back({SIGTERM, build, false, Listing::captured, When::mid_stream, true});
  }
  // The first and last real-time signals, whose numbers the set-up learns
  // only at run time, where a temporary name stands.
  for (const int signal_number : {SIGRTMIN, SIGRTMAX}) {
    rows.push_back({signal_number, Build::temporary_names, false, Listing::captured, When::mid_stream});
  }
  return rows;
}

// The explanation goes out with SIGPIPE held back for the write, which the
// write itself may raise; one sent from outside meanwhile ends the run once
// the write is done, as any other signal does then.
std::vector<SignalRow> explanation_rows() {
  std::vector<SignalRow> rows;
  for (const int signal_number : {SIGPIPE, SIGTERM}) {
    for (const Build build : {Build::under_test, Build::ahead, Build::temporary_names}) {
      rows.push_back({signal_number, build, true, Listing::captured, When::at_the_explanation});
    }
  }
  return rows;
}

// A small stream, then a large one, which the preloaded library holds a
// megabyte in: large enough that the hold comes well inside the stream,
// small enough that every copy a case keeps stays well within memory when
// cases run side by side.
constexpr std::size_t INTO_THE_LARGE_STREAM = std::size_t{1} << 20;
const Scene& large_second_stream() {
  static const Scene scene = [] {
    const fixture::StreamSpec streams[] = {{fixture::pattern(DSP_HEADER_SIZE, 1), fixture::pattern(200, 2)},
                                           {fixture::pattern(DSP_HEADER_SIZE, 3), fixture::pattern(32 << 20, 4)}};
    return make_scene(fixture::build_archive(streams));
  }();
  return scene;
}

// Enough streams for the tool to write them ahead where it can, small
// enough for a run to take some milliseconds; and enough for its workers to
// be far ahead of the last name, with an earlier file at every seventh.
const Scene& scene_for(const SignalRow& row) {
  static const Scene over_earlier_files = make_scene(200, 1024, every_index(200));
  static const Scene fresh = make_scene(200, 1024);
  if (row.when == When::far_ahead) return many_small_streams();
  if (row.when == When::mid_stream) return large_second_stream();
  if (row.when == When::at_the_explanation) {
    static const Scene cut_short = [] {
      fixture::BuiltArchive archive = fixture::build_pattern_archive(6, 2000);
      archive.bytes.resize(archive.bytes.size() - 100);
      return make_scene(std::move(archive), every_index(6));
    }();
    return cut_short;
  }
  return row.earlier_files ? over_earlier_files : fresh;
}

// The row's build, held by the preloaded library where it has one.
Launch launch_for(const SignalRow& row, const fs::path& directory, const fs::path& listing_file,
                  const HeldRun* held = nullptr) {
  Launch launch = launch_in(directory);
  if (row.build == Build::ahead) launch.command = {DSPLIFT_AHEAD};
  if (row.build == Build::temporary_names) launch.command = {DSPLIFT_TEMPORARY_NAMES};
  if (held != nullptr) launch.command = preloaded_launch(launch.command, directory, held->settings()).command;
  launch.listing = row.listing;
  launch.listing_file = listing_file;
  return launch;
}

// How long a whole run of the row takes here: the span the random instants
// are drawn from.
std::chrono::microseconds time_a_whole_run(const SignalRow& row) {
  const Workspace ws;
  const Workspace listing;
  lay_out(scene_for(row), ws.dir());
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult ending = run_to_end(launch_for(row, ws.dir(), listing.path("out.txt")));
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(ending.status, 0) << ending.err;
  return took;
}

constexpr int ROUNDS = 6;
constexpr std::uint32_t SEED = 0x5eed'0001;

class EndingSignalTest : public ::testing::TestWithParam<SignalRow> {};

TEST_P(EndingSignalTest, AtAnyInstantLeavesAPrefixAndTheBlockOfEveryNamedOutput) {
  const SignalRow& row = GetParam();
  if (row.build == Build::under_test && launcher_keeps(row.signal)) {
    GTEST_SKIP() << "the tool's launcher keeps this signal for itself";
  }
  const Scene& scene = scene_for(row);
  std::mt19937 instants{SEED + static_cast<std::uint32_t>(row.signal) + 100 * static_cast<std::uint32_t>(row.build)};
  std::uniform_int_distribution<std::int64_t> instant{0, 0};
  if (row.when == When::any_instant) {
    const auto whole_run = time_a_whole_run(row);
    if (HasFailure()) return;
    instant = std::uniform_int_distribution<std::int64_t>{0, whole_run.count()};
  }
  int ended_by_the_signal = 0;
  int ended_before_it = 0;
  int outputs_named_before_the_signal = 0;
  for (int round = 0; round < (row.when == When::any_instant ? ROUNDS : 1); ++round) {
    const std::chrono::microseconds delay{instant(instants)};
    SCOPED_TRACE("round " + std::to_string(round) + ", signal after " + std::to_string(delay.count()) + " us");
    const Workspace ws;
    const Workspace listing_folder;
    const fs::path outputs = row.outputs_elsewhere ? ws.path("rips") : ws.dir();
    fs::create_directories(outputs);
    lay_out(scene, outputs);
    if (HasFatalFailure()) return;
    const Snapshot before = snapshot(outputs);
    std::optional<HeldRun> held;
    if (row.when == When::mid_stream) held.emplace(scene, 1, INTO_THE_LARGE_STREAM);
    if (row.when == When::at_the_explanation) held.emplace("stderr");
    Launch launch = launch_for(row, ws.dir(), listing_folder.path("out.txt"), held ? &*held : nullptr);
    if (row.outputs_elsewhere) launch.arguments = {"rips/music.sfx"};
    ToolProcess tool_process{launch};
    if (row.when == When::far_ahead) {
      wait_for_names(ws.dir(), 700);
    } else if (held) {
      ASSERT_TRUE(held->wait_until_held(tool_process)) << "the run was not held where the row says";
    } else {
      std::this_thread::sleep_for(delay);
    }
    ::kill(tool_process.pid(), row.signal);
    if (row.when == When::at_the_explanation) held->release();
    const ProcessResult ending = tool_process.wait();

    // Only a kill can cut the replacement of a name between its two steps,
    // or leave a stream written under a temporary name half done.
    using Temporary = Allowances::Temporary;
    Temporary temporary = Temporary::none;
    if (row.signal == SIGKILL) {
      const bool temporary_names =
          row.build == Build::temporary_names || (row.build == Build::under_test && tool().temporary_names);
      temporary = row.when == When::mid_stream && temporary_names ? Temporary::started : Temporary::complete;
    }
    const std::size_t named = expect_a_prefix(scene, before, outputs, {.temporary = temporary});
    if (row.outputs_elsewhere) {
      EXPECT_EQ(std::distance(fs::directory_iterator(ws.dir()), fs::directory_iterator{}), 1)
          << "the run left a name in the folder it started in";
    }
    std::string listing = ending.out;
    if (row.listing == Listing::file) {
      const Bytes listed = fixture::read_file(launch.listing_file);
      listing.assign(reinterpret_cast<const char*>(listed.data()), listed.size());
    }
    const std::size_t blocks = complete_blocks(scene, listing);
    if (row.when == When::at_the_explanation) {
      // Every output but the last stream's is named, its block and the
      // failure's line printed, and the explanation out, before the signal.
      EXPECT_EQ(ending.signal, row.signal) << "status " << ending.status;
      EXPECT_EQ(named, scene.model.files.size());
      EXPECT_EQ(listing, scene.model.out);
      EXPECT_EQ(ending.err, scene.model.err);
      continue;
    }
    if (ending.signal == 0) {
      // The run was over before the signal came.
      EXPECT_EQ(ending.status, 0) << ending.err;
      EXPECT_EQ(named, scene.model.files.size());
      EXPECT_EQ(listing, scene.model.out);
      ++ended_before_it;
      continue;
    }
    EXPECT_EQ(ending.signal, row.signal) << ending.err;
    if (row.when == When::mid_stream) {
      // Caught a megabyte into stream 1: in order, stream 0 was named
      // before it began; workers (which an archive this large has) may be
      // writing both side by side.
      EXPECT_LE(named, 1U);
      if (row.build == Build::temporary_names) {
        EXPECT_EQ(named, 1U);
      }
    }
    EXPECT_GE(blocks, named) << "outputs named without their listing block";
    EXPECT_LE(blocks, named + 1) << "listing blocks of streams not yet in hand";
    ++ended_by_the_signal;
    outputs_named_before_the_signal += static_cast<int>(named);
  }
  RecordProperty("ended_by_the_signal", ended_by_the_signal);
  RecordProperty("ended_before_it", ended_before_it);
  RecordProperty("outputs_named_before_the_signal", outputs_named_before_the_signal);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest, ::testing::ValuesIn(signal_rows()),
                         [](const auto& info) { return row_name(info.param); });
// Apart from the random instants, since these are the rows Valgrind's own
// delivery of signals leaves as the kernel's.
INSTANTIATE_TEST_SUITE_P(MidStream, EndingSignalTest, ::testing::ValuesIn(mid_stream_rows()),
                         [](const auto& info) { return row_name(info.param); });
INSTANTIATE_TEST_SUITE_P(AtTheExplanation, EndingSignalTest, ::testing::ValuesIn(explanation_rows()),
                         [](const auto& info) { return row_name(info.param); });

// Runs the tool over `scene` with `signal_number` ignored from its start,
// `send` sending it while the run goes on, and expects the run to complete
// as a whole run over the scene does. A held run is launched held.
void expect_a_complete_run_despite(const Scene& scene, int signal_number, const std::function<void(ToolProcess&)>& send,
                                   const HeldRun* held = nullptr) {
  const Workspace ws;
  lay_out(scene, ws.dir());
  if (::testing::Test::HasFatalFailure()) return;
  const Snapshot before = snapshot(ws.dir());
  Launch launch = held == nullptr ? launch_in(ws.dir()) : preloaded_launch({}, ws.dir(), held->settings());
  launch.ignored_signals = {signal_number};
  ToolProcess tool_process{launch};
  send(tool_process);
  const ProcessResult ending = tool_process.wait();
  EXPECT_EQ(ending.signal, 0);
  EXPECT_EQ(ending.status, 0);
  EXPECT_EQ(ending.out, scene.model.out);
  EXPECT_EQ(expect_a_prefix(scene, before, ws.dir()), scene.model.files.size());
}

// A signal ignored when the run starts stays ignored: nohup and trap '' ask
// for the run to go on, and it completes, however often the signal comes.
TEST(IgnoredEndingSignals, LeaveTheRunToComplete) {
  const int ignored[] = {SIGHUP, SIGUSR1, SIGALRM, SIGXCPU, SIGRTMIN, SIGRTMIN + 7};
  const Scene& scene = scene_for({SIGHUP, Build::under_test, true, Listing::captured, When::any_instant});
  std::mt19937 instants{SEED};
  for (const int signal_number : ignored) {
    SCOPED_TRACE(signal_name(signal_number));
    expect_a_complete_run_despite(scene, signal_number, [&](ToolProcess& tool_process) {
      std::uniform_int_distribution<int> pause{0, 2000};
      while (tool_process.running()) {
        ::kill(tool_process.pid(), signal_number);
        std::this_thread::sleep_for(std::chrono::microseconds(pause(instants)));
      }
    });
    if (HasFatalFailure()) return;
  }
}

// Ignored by the parent, a signal that comes in the middle of a stream
// leaves the stream and the run to complete.
TEST(IgnoredEndingSignals, InTheMiddleOfAStreamLeaveTheRunToComplete) {
  const HeldRun held{large_second_stream(), 1, INTO_THE_LARGE_STREAM};
  expect_a_complete_run_despite(
      large_second_stream(), SIGINT,
      [&](ToolProcess& tool_process) {
        EXPECT_TRUE(held.wait_until_held(tool_process)) << "the run was not held in the large stream";
        ::kill(tool_process.pid(), SIGINT);
        held.release();
      },
      &held);
}

}  // namespace
}  // namespace dsplift::e2e
