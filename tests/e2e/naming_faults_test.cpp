// Every system call on the naming path (creating, writing, linking,
// renaming, removing and closing an output) made to fail by strace, at each
// of its occurrences in turn, in a run in order, a run that writes ahead and
// a run that names every output through a temporary name. Each outcome is
// held to the prefix rule of doc/design.md ("What a run leaves however it
// ends") and to the message table (the listing up to stream k, then the one
// message that failure gives, or the whole listing and status 0 where the
// failure did not matter). A close that fails is no exception: stream k is "error writing"
// and its name is as it was.
//
// strace counts a call's occurrences thread by thread: in a run that writes
// ahead, the N-th call of every thread fails at once, which the rule must
// survive as well, but which is not the N-th call of a run in order. So the
// same calls are made to fail a second way, by a library preloaded into the
// tool that knows each output by its first bytes (tests/stream_faults.cpp):
// a call fails for one stream's output, or for it and every later one, each
// time or only the first time, in whichever thread. A run that writes ahead
// must then print, return and leave what a run in order does, a failure that
// comes only once included: a worker's failure is the stream's, and only a
// full disk has the stream written again. A run through temporary names makes
// other calls (a rename for every output, no link), so it is held to the
// rule alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extract/worker_gauge.hpp"
#include "extract/write_ahead.hpp"
#include "platform/temporary_name.hpp"
#include "testkit/expected_run.hpp"
#include "tests/e2e/directory_snapshot.hpp"
#include "tests/e2e/expectations.hpp"
#include "tests/e2e/preloaded_library_posix.hpp"
#include "tests/e2e/scene.hpp"
#include "tests/e2e/tool_process_posix.hpp"

namespace dsplift::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// Small enough that a call is failed at each occurrence in a second or two.
const Scene& four_streams() {
  static const Scene scene = make_scene(4, 3000, {1, 3});
  return scene;
}
// Enough small streams that three workers are busy ahead of the run, with
// earlier files among them so that replacing a name runs too.
const Scene& sixty_streams() {
  static const Scene scene = make_scene(60, 400, {3, 10, 17, 24, 31, 38, 45, 52, 59});
  return scene;
}

enum class Mode {
  in_order,         // no workers
  ahead,            // three workers, whatever the archive
  temporary_names,  // no workers, every output made under a temporary name and renamed
};

// What a run says when the failure ends it at an output.
enum class Says { opening, writing };

struct FaultRow {
  const char* call;   // the system call made to fail, as strace names it
  const char* error;  // the errno it fails with
  Says says;
  Mode mode;
  // Where set, every removal of a name fails too, with this errno: the
  // temporary name that the first failure leaves is then never removed.
  const char* removal_error = nullptr;

  friend void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.call << ":" << row.error; }
};

// glibc renames with renameat where the system has it and with renameat2
// where it has only that; both are failed, each counted on its own.
constexpr const char* RENAME = "?renameat,?renameat2";

std::string row_name(const FaultRow& row) {
  std::string name = std::string_view{row.call} == RENAME ? "renameat" : row.call;
  name += std::string{"_"} + row.error;
  if (row.removal_error) name += std::string{"_RemovalFailsWith"} + row.removal_error;
  switch (row.mode) {
    case Mode::in_order:
      return name + "_InOrder";
    case Mode::ahead:
      return name + "_Ahead";
    case Mode::temporary_names:
      return name + "_TemporaryNames";
  }
  return name;
}

const FaultRow ROWS[] = {
    // Creating an output, and opening the archive and the folder, with the
    // same call: whatever it is, a file that cannot be made is "opening".
    {"openat", "ENOSPC", Says::opening, Mode::in_order},
    {"openat", "EACCES", Says::opening, Mode::in_order},
    {"openat", "ENOSPC", Says::opening, Mode::ahead},
    {"openat", "EACCES", Says::opening, Mode::ahead},
    {"openat", "ENOSPC", Says::opening, Mode::temporary_names},
    {"openat", "EACCES", Says::opening, Mode::temporary_names},
    {"write", "EIO", Says::writing, Mode::in_order},
    {"write", "ENOSPC", Says::writing, Mode::in_order},
    {"write", "EIO", Says::writing, Mode::ahead},
    {"write", "ENOSPC", Says::writing, Mode::ahead},
    {"write", "EIO", Says::writing, Mode::temporary_names},
    {"write", "ENOSPC", Says::writing, Mode::temporary_names},
    // Linking and renaming are where the name is given: the storage failing
    // is "writing", the name refused is "opening". Written ahead, the names
    // are given by the same code as in order, so one errno of each kind
    // covers what the commit makes of them. In order, each rename is the
    // one of a stream's output, which the preloaded library fails as well
    // (StreamFaultTest, every stream of the same scene), so only the run
    // written ahead, whose threads strace counts apart, renames here; a
    // stream links more than once (a link that finds the name taken, then
    // one to a temporary name), and only strace fails the second alone.
    {"linkat", "EIO", Says::writing, Mode::in_order},
    {"linkat", "ENOSPC", Says::writing, Mode::in_order},
    {"linkat", "EACCES", Says::opening, Mode::in_order},
    {"linkat", "EPERM", Says::opening, Mode::in_order},
    {"linkat", "ENOSPC", Says::writing, Mode::ahead},
    {"linkat", "EACCES", Says::opening, Mode::ahead},
    {RENAME, "EIO", Says::writing, Mode::ahead},
    {RENAME, "EPERM", Says::opening, Mode::ahead},
    {"close", "EIO", Says::writing, Mode::in_order},
    {"close", "EIO", Says::writing, Mode::ahead},
    {"close", "EIO", Says::writing, Mode::temporary_names},
    // A name is removed only after another failure, the temporary name that
    // failure leaves: the first failure is made at each occurrence, and every
    // removal after it fails too.
    {RENAME, "EIO", Says::writing, Mode::ahead, "EIO"},
    {"write", "EIO", Says::writing, Mode::temporary_names, "EACCES"},
    {"close", "EIO", Says::writing, Mode::temporary_names, "EIO"},
};

bool is(const FaultRow& row, std::string_view call) { return std::string_view{row.call} == call; }

const Scene& scene_for(Mode mode) { return mode == Mode::ahead ? sixty_streams() : four_streams(); }

const char* tool_for(Mode mode) {
  switch (mode) {
    case Mode::in_order:
      return DSPLIFT_IN_ORDER;
    case Mode::ahead:
      return DSPLIFT_AHEAD;
    case Mode::temporary_names:
      break;
  }
  return DSPLIFT_TEMPORARY_NAMES;
}

// The tool run under strace, its calls written to `trace`, with `faults`
// (strace's -e inject= values).
Launch traced_launch(const FaultRow& row, const char* tool, const fs::path& directory, const fs::path& trace,
                     const std::vector<std::string>& faults) {
  Launch launch = launch_in(directory);
  // openat is always traced: the archive's open marks where the tool starts.
  std::string traced = std::string{row.call} + ",openat";
  if (row.removal_error) traced += ",unlinkat";
  launch.command = {"strace", "-f", "-qq", "-E", sanitizer_options(), "-o", trace.string(), "-e", "trace=" + traced};
  for (const std::string& fault : faults) {
    launch.command.push_back("-e");
    launch.command.push_back("inject=" + fault);
  }
  launch.command.push_back(tool);
  return launch;
}

// What strace failed in a run.
struct Failed {
  std::vector<std::string> calls;     // the row's call, as strace wrote it
  std::vector<std::string> removals;  // the names whose removal failed
  bool before_the_tool = false;       // a call of the program loader or a runtime failed
};

// The first quoted string of a call as strace writes it.
std::string first_quoted(const std::string& line) {
  const auto open = line.find('"');
  const auto close = line.find('"', open + 1);
  return open == std::string::npos || close == std::string::npos ? std::string{}
                                                                 : line.substr(open + 1, close - open - 1);
}

Failed read_trace(const fs::path& trace) {
  Failed failed;
  std::ifstream in(trace);
  std::string main_thread;
  bool tool_started = false;
  // A call that another thread's call interrupts is written in two parts,
  // "<unfinished ...>" and "<... resumed>": put back together here.
  std::map<std::string, std::string> unfinished;
  constexpr std::string_view UNFINISHED = " <unfinished ...>";
  constexpr std::string_view RESUMED = " resumed>";
  for (std::string line; std::getline(in, line);) {
    const std::string thread = line.substr(0, line.find(' '));
    if (main_thread.empty()) main_thread = thread;
    if (line.ends_with(UNFINISHED)) {
      unfinished[thread] = line.substr(0, line.size() - UNFINISHED.size());
      continue;
    }
    if (const auto resumed = line.find(RESUMED); resumed != std::string::npos && unfinished.contains(thread)) {
      line = unfinished[thread] + line.substr(resumed + RESUMED.size());
      unfinished.erase(thread);
    }
    // Until the run's thread opens the archive, every call is the program
    // loader's or a runtime's.
    if (thread == main_thread && line.find("openat(AT_FDCWD, \"music.sfx\"") != std::string::npos) {
      tool_started = true;
    }
    if (line.find("(INJECTED)") == std::string::npos) continue;
    if (thread == main_thread && !tool_started) failed.before_the_tool = true;
    if (line.find(" unlinkat(") != std::string::npos) {
      failed.removals.push_back(first_quoted(line));
    } else {
      failed.calls.push_back(line);
    }
  }
  return failed;
}

// A sanitizer runtime writes into a pipe of its own to learn whether memory
// is readable, and stops at a failed check where that write fails: the
// failure hit the runtime's call, not the tool's.
bool fails_in_a_runtime(const ProcessResult& ending) {
  return ending.err.find("SanitizerTool: CHECK failed") != std::string::npos;
}

bool any_contains(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [text](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::string message(Says says, const std::string& name) {
  return (says == Says::opening ? "error opening " : "error writing ") + name + "\n";
}

// A run with faults injected: what strace failed, how the run ended and
// what it left.
struct FaultedRun {
  Failed failed;
  ProcessResult ending;
  Snapshot before;
  Snapshot after;
};

FaultedRun run_with_faults(const FaultRow& row, const char* tool, const fs::path& trace,
                           const std::vector<std::string>& faults) {
  FaultedRun run;
  Workspace ws;
  lay_out(scene_for(row.mode), ws.dir());
  run.before = snapshot(ws.dir());
  run.ending = run_to_end(traced_launch(row, tool, ws.dir(), trace, faults));
  run.failed = read_trace(trace);
  run.after = snapshot(ws.dir());
  return run;
}

// The row's failure from the `from`-th call of each thread: at that one
// only, or at that one and every one after it.
std::vector<std::string> faults_of(const FaultRow& row, int from, bool every_one_after) {
  std::vector<std::string> faults = {std::string{row.call} + ":error=" + row.error + ":when=" + std::to_string(from) +
                                     (every_one_after ? "+" : "")};
  if (row.removal_error) faults.push_back(std::string{"unlinkat:error="} + row.removal_error);
  return faults;
}

// How many outputs a run left complete, read from what it printed, or why
// what it printed breaks the message table.
struct Reading {
  std::size_t complete = 0;
  bool lost = false;  // the listing could not be written: the directory tells how far the run got
  std::string problem;
};

// What a failure of `call` with `error` is held to: the message it gives at
// an output.
struct Fault {
  std::string_view call;
  Says says;
  std::string_view error;
};

int errno_named(std::string_view name) {
  static const std::map<std::string_view, int> NUMBERS = {
      {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EPERM", EPERM}};
  return NUMBERS.at(name);
}

// Standard error without the one line that explains a failure, which names
// the archive or an output.
std::string without_explanation(const std::string& err) {
  const bool one_line = !err.empty() && err.find('\n') == err.size() - 1;
  return one_line && err.starts_with("dsplift: music") ? std::string{} : err;
}

Reading read_listing(const Fault& fault, const Scene& scene, const FaultedRun& run) {
  const ProcessResult& ending = run.ending;
  const std::size_t count = scene.archive.entries.size();
  const std::string err = without_explanation(ending.err);
  if (!err.empty()) {
    if (err == listing_lost(errno_named(fault.error)) && ending.status == 1 &&
        any_contains(run.failed.calls, " write(1,") && scene.model.out.starts_with(ending.out)) {
      return {0, true, ""};
    }
    return {0, false, "standard error: " + err};
  }
  if (!ending.out.starts_with(BANNER)) return {0, false, "no banner: " + ending.out};
  std::size_t listed = 0;
  std::size_t at = BANNER.size();
  while (listed < count) {
    const StreamEntry& entry = scene.archive.entries[listed];
    const std::string block = fixture::listing_block(static_cast<std::int32_t>(listed), entry.data_offset,
                                                     entry.data_size, entry.header_offset);
    if (ending.out.compare(at, block.size(), block) != 0) break;
    at += block.size();
    ++listed;
  }
  const std::string rest = ending.out.substr(at);
  if (rest.empty() && listed == count && ending.status == 0) return {count, false, ""};
  if (ending.status != 1) return {0, false, "status " + std::to_string(ending.status) + " after " + ending.out};
  if (listed == 0 && fault.call == "openat" && rest == "error opening music.sfx\n") return {0, false, ""};
  if (listed > 0 && rest == message(fault.says, output_name("music", listed - 1))) return {listed - 1, false, ""};
  return {0, false, "printed after " + std::to_string(listed) + " listing blocks: " + rest};
}

// What the directory holds besides the names whose removal was failed on
// purpose: when the removal itself fails, the name cannot go. That is a
// temporary name, or a new name that a close failing after its link was to
// take away again; only this run made either.
Snapshot without_failed_removals(Snapshot after, const Failed& failed) {
  for (const std::string& name : failed.removals) after.erase(name);
  return after;
}

// Why the run broke the message table or the prefix rule; empty where it
// kept both. Where the listing was written, it says how many outputs are
// complete, and the directory must hold just those.
std::string judge(const Fault& fault, const Scene& scene, const FaultedRun& run) {
  const Reading reading = read_listing(fault, scene, run);
  if (!reading.problem.empty()) return "the message table: " + reading.problem;
  const PrefixVerdict verdict = judge_prefix(scene, run.before, without_failed_removals(run.after, run.failed));
  if (!verdict.problems.empty()) {
    return "the prefix rule, with " + std::to_string(verdict.complete) + " outputs complete:" + verdict.problems;
  }
  if (!reading.lost && verdict.complete != reading.complete) {
    return "the listing says " + std::to_string(reading.complete) + " outputs are complete, the directory holds " +
           std::to_string(verdict.complete);
  }
  return {};
}

Fault fault_of(const FaultRow& row) {
  return {std::string_view{row.call} == RENAME ? "renameat" : row.call, row.says, row.error};
}

// Temporary names differ from run to run; what matters is that one is there.
Snapshot with_temporary_names_alike(const Snapshot& found) {
  Snapshot alike;
  for (const auto& [name, what] : found) {
    alike[name.starts_with(platform::TEMPORARY_NAME_PREFIX) ? std::string{platform::TEMPORARY_NAME_PREFIX} + "*"
                                                            : name] = what;
  }
  return alike;
}

// Why the fault injection cannot run here, if it cannot: no strace, no
// right to trace, or a build whose runtime does not run traced.
std::optional<std::string> cannot_trace(const FaultRow& row) {
  Workspace ws;
  Launch launch = launch_in(ws.dir(), {});
  launch.command = {"strace", "-f", "-qq", "-E", sanitizer_options(), "-o", "/dev/null", tool_for(row.mode)};
  const ProcessResult ending = run_to_end(launch);
  if (ending.status == 127) return "no strace to run";
  if (ending.status != 1 || !ending.err.empty() || !ending.out.starts_with(BANNER)) {
    return std::string{"the tool does not run under strace here"} + " (status " + std::to_string(ending.status) +
           "): " + ending.err;
  }
  return std::nullopt;
}

// More occurrences than any thread of these small runs makes of one call:
// reaching it means the count never ended.
constexpr int MOST_OCCURRENCES = 200;

class NamingFaultTest : public ::testing::TestWithParam<FaultRow> {};

TEST_P(NamingFaultTest, EachOccurrenceLeavesAPrefixAndSaysWhy) {
  const FaultRow& row = GetParam();
  if (const auto reason = cannot_trace(row)) GTEST_SKIP() << *reason;
  // Only the run's own thread links, renames and removes, so from the same
  // occurrence on a run in order fails the same stream. Workers create,
  // write and close too, so there the N-th call is another stream's: the
  // faults keyed to a stream (StreamFaultTest) hold those calls to it.
  const bool lines_up = row.mode == Mode::ahead && !is(row, "openat") && !is(row, "write") && !is(row, "close");
  // Beside the run's directory, which must hold nothing but the run's own.
  const Workspace traces;
  const fs::path trace = traces.path("trace");
  int occurrence = 1;
  int of_the_tool = 0;
  int removals_failed = 0;
  for (; occurrence <= MOST_OCCURRENCES; ++occurrence) {
    SCOPED_TRACE("failing occurrence " + std::to_string(occurrence));
    const FaultedRun run = run_with_faults(row, tool_for(row.mode), trace, faults_of(row, occurrence, false));
    if (run.failed.calls.empty()) break;
    if (run.failed.before_the_tool || fails_in_a_runtime(run.ending)) continue;
    ++of_the_tool;
    if (!run.failed.removals.empty()) ++removals_failed;
    EXPECT_EQ(judge(fault_of(row), scene_for(row.mode), run), "")
        << "failed, in " << run.failed.calls.size() << " threads: " << run.failed.calls.front() << "\nprinted:\n"
        << run.ending.out;
    if (lines_up) {
      const auto every_one_after = faults_of(row, occurrence, true);
      const FaultedRun ahead = run_with_faults(row, DSPLIFT_AHEAD, trace, every_one_after);
      const FaultedRun in_order = run_with_faults(row, DSPLIFT_IN_ORDER, trace, every_one_after);
      EXPECT_EQ(judge(fault_of(row), scene_for(row.mode), in_order), "");
      EXPECT_EQ(ahead.ending.out, in_order.ending.out);
      EXPECT_EQ(ahead.ending.status, in_order.ending.status);
      EXPECT_EQ(differences(with_temporary_names_alike(in_order.after), with_temporary_names_alike(ahead.after)), "");
    }
  }
  RecordProperty("occurrences", of_the_tool);
  EXPECT_LE(occurrence, MOST_OCCURRENCES) << "the failure still fired at occurrence " << occurrence;
  EXPECT_GT(of_the_tool, 0) << "the tool makes no such call";
  if (row.removal_error) {
    EXPECT_GT(removals_failed, 0) << "no failure here leaves a temporary name to remove";
  }
}

INSTANTIATE_TEST_SUITE_P(NamingFaults, NamingFaultTest, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return row_name(info.param); });

// The faults of the preloaded library (tests/stream_faults.cpp): a call
// fails for the output of one stream, or of one and every stream after it,
// each time that output makes it, in whichever thread. Creating an output
// cannot be told apart from creating another, so a failing creation fails
// every one. Such a fault means the same to a run in order and to a run
// that writes ahead, so the two must print, return and leave the same.
struct StreamFaultRow {
  const char* call;
  const char* error;
  Says says;
  // Where set, every removal of the same stream's names fails too.
  const char* removal_error = nullptr;
};

const StreamFaultRow STREAM_FAULT_ROWS[] = {
    {"openat", "ENOSPC", Says::opening},       {"openat", "EACCES", Says::opening},
    {"write", "EIO", Says::writing},           {"write", "ENOSPC", Says::writing},
    {"linkat", "EIO", Says::writing},          {"linkat", "EACCES", Says::opening},
    {"linkat", "EPERM", Says::opening},        {"renameat", "EIO", Says::writing},
    {"renameat", "ENOSPC", Says::writing},     {"renameat", "EACCES", Says::opening},
    {"renameat", "EPERM", Says::opening},      {"close", "EIO", Says::writing},
    {"renameat", "EIO", Says::writing, "EIO"}, {"close", "EIO", Says::writing, "EIO"},
    {"write", "EIO", Says::writing, "EACCES"},
};

// The streams a fault is keyed to: every one of the small scene; of the
// large one the first few, which workers have in hand before the run names
// any, every one with an earlier file at its name, and the last.
std::vector<std::size_t> streams_to_fail(const Scene& scene) {
  std::vector<std::size_t> streams;
  for (std::size_t i = 0; i < scene.model.files.size(); ++i) {
    const bool earlier =
        std::find(scene.earlier_outputs.begin(), scene.earlier_outputs.end(), i) != scene.earlier_outputs.end();
    if (i < 5 || earlier || i + 1 == scene.model.files.size()) streams.push_back(i);
  }
  return streams;
}

// What the library made fail, from its log.
Failed read_fault_log(const fs::path& log) {
  Failed failed;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line == "loaded") continue;
    if (line.starts_with("unlinkat ")) {
      failed.removals.push_back(line.substr(line.rfind(' ') + 1));
    } else {
      failed.calls.push_back(line);
    }
  }
  return failed;
}

bool library_loaded(const fs::path& log) {
  std::ifstream in(log);
  std::string first;
  return std::getline(in, first) && first == "loaded";
}

FaultedRun run_preloaded(const Scene& scene, const char* tool, const fs::path& log,
                         const std::vector<std::string>& settings) {
  FaultedRun run;
  Workspace ws;
  lay_out(scene, ws.dir());
  fs::remove(log);
  run.before = snapshot(ws.dir());
  std::vector<std::string> with_log = settings;
  with_log.push_back("DSPLIFT_FAULT_LOG=" + log.string());
  run.ending = run_to_end(preloaded_launch({tool}, ws.dir(), with_log));
  run.failed = read_fault_log(log);
  run.after = snapshot(ws.dir());
  return run;
}

// Why the library cannot fail the tool's calls here, if it cannot: a tool
// linked statically loads no library, and a runtime that does not start
// with it loaded first ends the run before the tool's code.
std::optional<std::string> cannot_preload(const char* tool) {
  const Workspace ws;
  const fs::path log = ws.path("log");
  // Without its argument, the tool prints its usage and nothing else.
  Launch launch = preloaded_launch({tool}, ws.dir(), {"DSPLIFT_FAULT_LOG=" + log.string()});
  launch.arguments.clear();
  const ProcessResult ending = run_to_end(launch);
  if (!library_loaded(log)) return "the tool loads no preloaded library (a static build?)";
  if (ending.status != 1 || !ending.err.empty() || !ending.out.starts_with(BANNER)) {
    return "the tool does not run with a library loaded before its runtime (status " + std::to_string(ending.status) +
           "): " + ending.err;
  }
  return std::nullopt;
}

struct StreamFaultCase {
  StreamFaultRow row;
  std::size_t streams;  // of the scene: 4 or 60
  friend void PrintTo(const StreamFaultCase& c, std::ostream* os) {
    *os << c.row.call << ":" << c.row.error << " over " << c.streams << " streams";
  }
};

// Which of a stream's calls fail: each one, each one of it and of every
// stream after it, or the first one alone.
enum class Scope { that_stream, from_it_on, once };
constexpr const char* SCOPE_SUFFIXES[] = {"", "+", " once"};

const Scene& scene_of(std::size_t streams) { return streams == 4 ? four_streams() : sixty_streams(); }

class StreamFaultTest : public ::testing::TestWithParam<StreamFaultCase> {};

TEST_P(StreamFaultTest, AheadEndsAsInOrderAndLeavesAPrefix) {
  const StreamFaultRow& row = GetParam().row;
  const Scene& scene = scene_of(GetParam().streams);
  for (const char* tool : {DSPLIFT_IN_ORDER, DSPLIFT_AHEAD, DSPLIFT_TEMPORARY_NAMES}) {
    if (const auto reason = cannot_preload(tool)) GTEST_SKIP() << *reason;
  }
  const Fault fault{row.call, row.says, row.error};
  std::string faults = std::string{row.call} + "=" + std::to_string(errno_named(row.error));
  if (row.removal_error) faults += ",unlinkat=" + std::to_string(errno_named(row.removal_error));
  const bool keyed = fault.call != "openat";
  const std::vector<std::size_t> streams = keyed ? streams_to_fail(scene) : std::vector<std::size_t>{0};
  const Workspace logs;
  const fs::path log = logs.path("log");
  int failed = 0;
  int removals_failed = 0;
  for (const std::size_t stream : streams) {
    for (const Scope scope :
         keyed ? std::vector{Scope::that_stream, Scope::from_it_on, Scope::once} : std::vector{Scope::from_it_on}) {
      const std::string which = std::to_string(stream) + SCOPE_SUFFIXES[static_cast<int>(scope)];
      SCOPED_TRACE("failing the outputs of stream " + which);
      const std::vector<std::string> settings = {"DSPLIFT_FAULTS=" + faults, "DSPLIFT_HEADERS=" + output_keys(scene),
                                                 "DSPLIFT_STREAMS=" + which};
      const FaultedRun in_order = run_preloaded(scene, DSPLIFT_IN_ORDER, log, settings);
      const FaultedRun ahead = run_preloaded(scene, DSPLIFT_AHEAD, log, settings);
      const FaultedRun renamed = run_preloaded(scene, DSPLIFT_TEMPORARY_NAMES, log, settings);
      for (const FaultedRun* run : {&in_order, &ahead, &renamed}) {
        if (!run->failed.calls.empty()) ++failed;
        if (!run->failed.removals.empty()) ++removals_failed;
      }
      EXPECT_EQ(judge(fault, scene, in_order), "") << "in order, printed:\n" << in_order.ending.out;
      EXPECT_EQ(judge(fault, scene, ahead), "") << "ahead, printed:\n" << ahead.ending.out;
      EXPECT_EQ(judge(fault, scene, renamed), "") << "through temporary names, printed:\n" << renamed.ending.out;
      // A worker's failure is the stream's, as in order, but for a full
      // disk, which both meet once and then write the stream again.
      EXPECT_EQ(ahead.ending.out, in_order.ending.out);
      EXPECT_EQ(ahead.ending.err, in_order.ending.err);
      EXPECT_EQ(ahead.ending.status, in_order.ending.status);
      EXPECT_EQ(differences(with_temporary_names_alike(in_order.after), with_temporary_names_alike(ahead.after)), "");
    }
  }
  EXPECT_GT(failed, 0) << "no output here makes the call";
  if (row.removal_error) {
    EXPECT_GT(removals_failed, 0) << "no failure here leaves a name to remove";
  }
}

std::vector<StreamFaultCase> stream_fault_cases() {
  std::vector<StreamFaultCase> cases;
  for (const std::size_t streams : {4U, 60U}) {
    for (const StreamFaultRow& row : STREAM_FAULT_ROWS) cases.push_back({row, streams});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(NamingFaults, StreamFaultTest, ::testing::ValuesIn(stream_fault_cases()),
                         [](const auto& info) {
                           const StreamFaultRow& row = info.param.row;
                           return std::string{row.call} + "_" + row.error +
                                  (row.removal_error ? std::string{"_RemovalFailsWith"} + row.removal_error : "") +
                                  "_" + std::to_string(info.param.streams) + "Streams";
                         });

// A process at its limit of threads: the run that writes ahead starts fewer
// workers than the three it asks for, or none, and goes on with those it
// has, or in order. Alone and with every write of stream 30's output
// failing, it prints, returns and leaves what a run in order does.
TEST(WriteAheadThreadLimit, FewerWorkersThanAskedForEndAsInOrder) {
  for (const char* tool : {DSPLIFT_IN_ORDER, DSPLIFT_AHEAD}) {
    if (const auto reason = cannot_preload(tool)) GTEST_SKIP() << *reason;
  }
  const Scene& scene = sixty_streams();
  const Fault fault{"write", Says::writing, "EIO"};
  const Workspace logs;
  const fs::path log = logs.path("log");
  for (const int started : {2, 1, 0}) {
    for (const bool write_fails : {false, true}) {
      SCOPED_TRACE(std::to_string(started) + " workers started" + (write_fails ? ", stream 30's writes failing" : ""));
      std::vector<std::string> settings = {"DSPLIFT_HEADERS=" + output_keys(scene),
                                           "DSPLIFT_THREADS=" + std::to_string(started)};
      if (write_fails) {
        settings.push_back("DSPLIFT_FAULTS=write=" + std::to_string(EIO));
        settings.push_back("DSPLIFT_STREAMS=30");
      }
      const FaultedRun in_order = run_preloaded(scene, DSPLIFT_IN_ORDER, log, settings);
      const FaultedRun ahead = run_preloaded(scene, DSPLIFT_AHEAD, log, settings);
      EXPECT_TRUE(any_contains(ahead.failed.calls, "pthread_create")) << "every worker started";
      EXPECT_EQ(in_order.ending.status, write_fails ? 1 : 0);
      EXPECT_EQ(judge(fault, scene, in_order), "") << "in order, printed:\n" << in_order.ending.out;
      EXPECT_EQ(judge(fault, scene, ahead), "") << "ahead, printed:\n" << ahead.ending.out;
      EXPECT_EQ(ahead.ending.signal, 0);
      EXPECT_EQ(ahead.ending.out, in_order.ending.out);
      EXPECT_EQ(ahead.ending.err, in_order.ending.err);
      EXPECT_EQ(ahead.ending.status, in_order.ending.status);
      EXPECT_EQ(differences(in_order.after, ahead.after), "");
      // Fewer workers, down to none, meet what went wrong with more, where
      // a run left with no worker can wait for ever.
      if (HasFailure()) return;
    }
  }
}

// What a run ends with, held against a run in order of the same scene.
void expect_as_in_order(const FaultedRun& in_order, const FaultedRun& run) {
  EXPECT_EQ(run.ending.signal, 0);
  EXPECT_EQ(run.ending.out, in_order.ending.out);
  EXPECT_EQ(run.ending.err, in_order.ending.err);
  EXPECT_EQ(run.ending.status, in_order.ending.status);
  EXPECT_EQ(differences(in_order.after, run.after), "");
}

// Streams of every size the copy treats apart: none, less than a header,
// one block of the sample window, just past it, one copy block and past
// it, past a mebibyte; over and over, so that every worker gets each.
const Scene& every_size_class() {
  static const Scene scene = [] {
    constexpr std::size_t KIB = 1024;
    const std::size_t sizes[] = {0, 1, 95, 4 * KIB, 128 * KIB + 1, 256 * KIB, 256 * KIB + 7, 1024 * KIB + 3};
    std::vector<std::size_t> streams;
    for (int round = 0; round < 6; ++round) streams.insert(streams.end(), std::begin(sizes), std::end(sizes));
    return make_scene(fixture::build_pattern_archive(streams), {2, 13, 30});
  }();
  return scene;
}

// Streams handed over a batch at a time, one worker woken for each batch
// and each worker waking the next: with one worker, two and eight, on many
// small streams and on streams of every size, the run ends as a run in
// order does. A wake-up lost on the way would leave the run waiting for
// ever, which the case's time limit shows.
TEST(WriteAheadBatches, OneTwoAndEightWorkersEndAsInOrder) {
  for (const char* tool : {DSPLIFT_IN_ORDER, DSPLIFT_MANY_WORKERS}) {
    if (const auto reason = cannot_preload(tool)) GTEST_SKIP() << *reason;
  }
  const Workspace logs;
  const fs::path log = logs.path("log");
  for (const Scene* scene : {&many_small_streams(), &every_size_class()}) {
    const FaultedRun in_order = run_preloaded(*scene, DSPLIFT_IN_ORDER, log, {});
    EXPECT_EQ(in_order.ending.status, 0);
    for (const char* started : {"1", "2", ""}) {
      SCOPED_TRACE(std::to_string(scene->model.files.size()) + " streams, " +
                   (*started == '\0' ? std::string{"eight"} : started) + " workers");
      std::vector<std::string> settings;
      if (*started != '\0') settings.push_back(std::string{"DSPLIFT_THREADS="} + started);
      expect_as_in_order(in_order, run_preloaded(*scene, DSPLIFT_MANY_WORKERS, log, settings));
      if (HasFailure()) return;
    }
  }
}

// The trial of writing ahead finding no gain, the library's clock making
// every span of it as long either way: from the end of the trial on, the
// run writes in order, no worker making a file past the trial's streams and
// the ring beyond them, and it prints, returns and leaves what a run in
// order does. (Where writing ahead wins, the streams are written ahead to
// the end: every other case of the default build runs that way.)
TEST(WriteAheadTrial, ThatFindsNoGainGoesOnInOrder) {
  for (const char* tool : {DSPLIFT_IN_ORDER, DSPLIFT_DEFAULT}) {
    if (const auto reason = cannot_preload(tool)) GTEST_SKIP() << *reason;
  }
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: the run never writes ahead";
  const Scene& scene = many_small_streams();
  const Workspace logs;
  const fs::path log = logs.path("log");
  const std::vector<std::string> settings = {"DSPLIFT_CLOCK_STEP=1000", "DSPLIFT_NOTE_CALLS=1"};
  const FaultedRun in_order = run_preloaded(scene, DSPLIFT_IN_ORDER, log, settings);
  const FaultedRun trial = run_preloaded(scene, DSPLIFT_DEFAULT, log, settings);
  expect_as_in_order(in_order, trial);
  std::vector<std::string> made;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("made by")) made.push_back(line);
  }
  const auto last_by_a_worker = std::find(made.rbegin(), made.rend(), "made by a worker");
  ASSERT_NE(last_by_a_worker, made.rend()) << "no worker made a file in the trial";
  // The trial's windows, its windows in order begun late by the streams
  // the workers held, and the ring.
  constexpr std::size_t TRIAL_AND_RING = WorkerGauge::PAIRS * (WorkerGauge::WINDOW + WorkerGauge::IN_ORDER_WINDOW) +
                                         WorkerGauge::PAIRS * WriteAhead::MOST_STREAMS_IN_FLIGHT +
                                         WriteAhead::MOST_STREAMS_IN_FLIGHT;
  EXPECT_LE(static_cast<std::size_t>(made.rend() - last_by_a_worker), TRIAL_AND_RING)
      << "workers made files after the trial found no gain";
}

// A process allowed few open files: the files in flight take descriptors a
// run in order never holds, and a stream that meets the limit, made by a
// worker or named by the run, is written again in order. With eight
// workers, and with the workers the default build chooses, the run ends as
// a run in order does, under every limit.
TEST(WriteAheadOpenFiles, ALowLimitGivesTheInOrderOutcome) {
  const Scene& scene = sixty_streams();
  // The asan-ubsan suite leaves this case out: UBSan tests whether memory
  // can be read through a pipe, which a process out of descriptors cannot
  // make, and calls a worker being started a bad type.
  for (const rlim_t limit : {rlim_t{16}, rlim_t{20}, rlim_t{24}, rlim_t{48}}) {
    std::map<std::string, FaultedRun> runs;
    for (const char* tool : {DSPLIFT_IN_ORDER, DSPLIFT_MANY_WORKERS, DSPLIFT_DEFAULT}) {
      FaultedRun& run = runs[tool];
      Workspace ws;
      lay_out(scene, ws.dir());
      Launch launch = launch_in(ws.dir());
      launch.command = {tool};
      launch.open_files_limit = limit;
      run.ending = run_to_end(launch);
      run.after = snapshot(ws.dir());
    }
    for (const char* tool : {DSPLIFT_MANY_WORKERS, DSPLIFT_DEFAULT}) {
      SCOPED_TRACE(std::to_string(limit) + " open files, " + tool);
      expect_as_in_order(runs[DSPLIFT_IN_ORDER], runs[tool]);
    }
    if (HasFailure()) return;
  }
}

// The run's log with the library noting each output made, and by which
// thread, and each syncfs, beside the failures it made.
std::vector<std::string> noted_calls(const Scene& scene, const char* tool, std::vector<std::string> settings) {
  const Workspace logs;
  const fs::path log = logs.path("log");
  settings.push_back("DSPLIFT_NOTE_CALLS=1");
  static_cast<void>(run_preloaded(scene, tool, log, settings));
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line != "loaded") lines.push_back(line);
  }
  return lines;
}

// A full disk met in order: the stream's file is emptied, the freed space
// settled, and then the same file written again; a file dropped and made
// anew may find its space still being freed.
TEST(NamingFaultSurroundings, AFullDiskIsSettledThenTheSameFileWrittenAgain) {
  for (const char* tool : {DSPLIFT_IN_ORDER, DSPLIFT_TEMPORARY_NAMES}) {
    if (const auto reason = cannot_preload(tool)) GTEST_SKIP() << *reason;
  }
  // The log from the first failure on: before it, the folder may have been
  // probed with a file of its own.
  const std::string made = "made by the run";
  const struct {
    const char* streams;
    std::vector<std::string> log;
  } rows[] = {
      {"2 once", {"write 2 ", "syncfs", made}},
      {"2+", {"write 2 ", "syncfs", "write 2 "}},
  };
  for (const auto& row : rows) {
    for (const char* tool : {DSPLIFT_IN_ORDER, DSPLIFT_TEMPORARY_NAMES}) {
      SCOPED_TRACE(std::string{"full disk at stream "} + row.streams + ", " + tool);
      const std::vector<std::string> log = noted_calls(
          four_streams(), tool,
          {"DSPLIFT_FAULTS=write=" + std::to_string(ENOSPC), "DSPLIFT_HEADERS=" + output_keys(four_streams()),
           std::string{"DSPLIFT_STREAMS="} + row.streams});
      EXPECT_EQ(std::vector(std::find(log.begin(), log.end(), "write 2 "), log.end()), row.log);
    }
  }
}

// A stream that met a full disk in a worker is written again in order, and
// so is every stream after it: the workers are gone before the run makes its
// first file, and the files they had in flight with them, which hold the
// space the stream needs. (Any other failure of a worker is the stream's and
// ends the run.)
TEST(WriteAheadAfterAFailure, TheRunGoesOnInOrderAlone) {
  if (const auto reason = cannot_preload(DSPLIFT_AHEAD)) GTEST_SKIP() << *reason;
  const Scene& scene = sixty_streams();
  const std::vector<std::string> log = noted_calls(scene, DSPLIFT_AHEAD,
                                                   {"DSPLIFT_FAULTS=write=" + std::to_string(ENOSPC),
                                                    "DSPLIFT_HEADERS=" + output_keys(scene), "DSPLIFT_STREAMS=3 once"});
  const auto failed = std::find(log.begin(), log.end(), "write 3 ");
  ASSERT_NE(failed, log.end()) << "stream 3 met no failure";
  const auto in_order = std::find(failed, log.end(), "made by the run");
  ASSERT_NE(in_order, log.end()) << "the run did not go on in order";
  EXPECT_EQ(std::count(in_order, log.end(), "made by a worker"), 0) << "workers made files once the run went in order";
}

// Failures whose outcome must not depend on what surrounds the run: the
// four-stream scene, in order and written ahead, each failure once with
// standard error a pipe without a reader and once under strace, counting
// the calls that settle freed space (syncfs, which writes back everything the
// filesystem holds unwritten, another program's too). Only a full disk is
// settled, once, before its stream is written once more.
struct SurroundedRow {
  const char* name;
  const char* argument;
  const char* faults;  // of the preloaded library, with its streams; none where null
  const char* streams;
  std::size_t cut;             // bytes cut from the archive's end
  std::size_t listed;          // listing blocks printed
  const char* line;            // after them; none for a run that completes
  std::size_t complete;        // outputs left complete
  std::array<int, 2> settled;  // syncfs calls in order and written ahead
};

const SurroundedRow SURROUNDED_ROWS[] = {
    {"missing archive", "missing.sfx", nullptr, nullptr, 0, 0, "error opening missing.sfx\n", 0, {0, 0}},
    // Inside stream 2's sample data: stream 3's is the last 3000 bytes.
    {"cut archive", "music.sfx", nullptr, nullptr, 3100, 3, "error reading music.sfx\n", 2, {0, 0}},
    {"unwritable folder", "music.sfx", "openat=13", "0+", 0, 1, "error opening music000.dsp\n", 0, {0, 0}},
    {"full disk from stream 2 on", "music.sfx", "write=28", "2+", 0, 3, "error writing music002.dsp\n", 2, {1, 1}},
    // Written ahead, stream 2 meets no full disk once it is written in order.
    {"full disk once, at stream 2", "music.sfx", "write=28", "2 once", 0, 4, nullptr, 4, {1, 0}},
};

Launch surrounded_launch(const SurroundedRow& row, const char* tool, const Workspace& ws, bool traced = false) {
  Launch launch = launch_in(ws.dir(), {row.argument});
  if (row.faults == nullptr) {
    launch.command = {tool};
    return launch;
  }
  launch.command =
      preloaded_launch({tool}, ws.dir(),
                       {std::string{"DSPLIFT_FAULTS="} + row.faults, "DSPLIFT_HEADERS=" + output_keys(four_streams()),
                        std::string{"DSPLIFT_STREAMS="} + row.streams},
                       traced ? "verify_asan_link_order=0:detect_leaks=0" : "verify_asan_link_order=0")
          .command;
  return launch;
}

// Lays the scene out, runs `launch` there and holds what it printed and left
// to the row.
ProcessResult run_surrounded(const SurroundedRow& row, const Launch& launch, const Workspace& ws) {
  const Scene& scene = four_streams();
  lay_out(scene, ws.dir());
  const Bytes& bytes = scene.archive.bytes;
  EXPECT_TRUE(fixture::write_file(ws.path("music.sfx"), std::span{bytes}.first(bytes.size() - row.cut)));
  const Snapshot before = snapshot(ws.dir());
  const ProcessResult ending = run_to_end(launch);
  std::string out = BANNER;
  for (std::size_t i = 0; i < row.listed; ++i) {
    const StreamEntry& entry = scene.archive.entries[i];
    out +=
        fixture::listing_block(static_cast<std::int32_t>(i), entry.data_offset, entry.data_size, entry.header_offset);
  }
  if (row.line != nullptr) out += row.line;
  EXPECT_EQ(ending.out, out);
  EXPECT_EQ(ending.signal, 0);
  EXPECT_EQ(ending.status, row.line != nullptr ? 1 : 0) << ending.err;
  EXPECT_EQ(expect_a_prefix(scene, before, ws.dir()), row.complete);
  return ending;
}

TEST(NamingFaultSurroundings, StandardErrorWithoutAReaderChangesNothing) {
  const bool preloads = !cannot_preload(DSPLIFT_AHEAD);
  for (const SurroundedRow& row : SURROUNDED_ROWS) {
    if (row.faults != nullptr && !preloads) continue;
    for (const char* tool : {DSPLIFT_IN_ORDER, DSPLIFT_AHEAD}) {
      SCOPED_TRACE(std::string{row.name} + ", " + tool);
      const Workspace ws;
      Launch launch = surrounded_launch(row, tool, ws);
      launch.error_reader_gone = true;
      static_cast<void>(run_surrounded(row, launch, ws));
    }
  }
}

TEST(NamingFaultSurroundings, OnlyAFullDiskIsSettled) {
  if (const auto reason = cannot_trace(FaultRow{"syncfs", "EIO", Says::writing, Mode::ahead})) {
    GTEST_SKIP() << *reason;
  }
  const bool preloads = !cannot_preload(DSPLIFT_AHEAD);
  const Workspace traces;
  const fs::path trace = traces.path("trace");
  for (const SurroundedRow& row : SURROUNDED_ROWS) {
    if (row.faults != nullptr && !preloads) continue;
    for (const bool ahead : {false, true}) {
      const char* tool = ahead ? DSPLIFT_AHEAD : DSPLIFT_IN_ORDER;
      SCOPED_TRACE(std::string{row.name} + ", " + tool);
      const Workspace ws;
      Launch launch = surrounded_launch(row, tool, ws, true);
      const std::vector<std::string> traced = {"strace", "-f",           "-qq", "-E",          sanitizer_options(),
                                               "-o",     trace.string(), "-e",  "trace=syncfs"};
      launch.command.insert(launch.command.begin(), traced.begin(), traced.end());
      const ProcessResult ending = run_surrounded(row, launch, ws);
      std::ifstream in(trace);
      int settled = 0;
      for (std::string line; std::getline(in, line);) settled += line.find("syncfs(") != std::string::npos ? 1 : 0;
      EXPECT_EQ(settled, row.settled[ahead ? 1 : 0]) << ending.err;
    }
  }
}

}  // namespace
}  // namespace dsplift::e2e
