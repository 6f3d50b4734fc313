#pragma once

// The vocabulary the ending, fault and signal cases share: one Scene (an
// archive, what a whole run over it prints and leaves, and the earlier files
// at some of its output names), the directory it is laid out in, and one
// judge of what a run that ended anywhere left there.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/archive_builder.hpp"
#include "testkit/expected_run.hpp"
#include "tests/e2e/directory_snapshot.hpp"
#include "tests/e2e/workspace.hpp"

namespace dsplift::e2e {

// What the tool says when its listing cannot be written, for the system's
// error `error`; with no reason where the write that failed gave none (0).
inline std::string listing_lost(int error) {
  const std::string line = "dsplift: error writing the listing to standard output";
  return error == 0 ? line + "\n" : line + ": " + std::strerror(error) + "\n";
}

// The archive of a run, as music.sfx, and the earlier files at some of its
// output names, whose bytes must survive any ending at or before their
// stream.
struct Scene {
  fixture::BuiltArchive archive;
  std::vector<std::size_t> earlier_outputs;
  fixture::ExpectedRun model;
  std::vector<Entry> outputs;  // each of the model's files as a Snapshot holds it, worked out once
};

Scene make_scene(fixture::BuiltArchive archive, std::vector<std::size_t> earlier_outputs = {});
// `streams` pattern streams of `sample_size` bytes each.
Scene make_scene(std::size_t streams, std::size_t sample_size, std::vector<std::size_t> earlier_outputs = {});

// 3000 streams of 1 KiB, enough for a run's workers to be far ahead of the
// last name, with an earlier file at every seventh name from the fourth.
const Scene& many_small_streams();

// Every `step`-th index of `count`, from `first`.
std::vector<std::size_t> every_index(std::size_t count, std::size_t step = 1, std::size_t first = 0);

// What an earlier run left at the name of output `index`: never what a run
// writes there.
fixture::Bytes earlier_file(std::size_t index);

// `bytes` as the archive of a run, music.sfx in `directory`.
void put_archive(const std::filesystem::path& directory, std::span<const std::byte> bytes);

// The archive and the earlier files in `directory`: a workspace's, or a
// folder on a drive of its own kind.
void lay_out(const Scene& scene, const std::filesystem::path& directory);

// The directory a run must leave that completed the outputs of streams
// 0..complete-1: those, and every other name as it was.
Snapshot prefix_of(const Scene& scene, const Snapshot& before, std::size_t complete);

// How many leading outputs stand complete in `found`.
std::size_t complete_outputs(const Scene& scene, const Snapshot& found);

// What an ending may leave beyond a prefix.
struct Allowances {
  enum class Temporary {
    none,
    // The next stream's output complete, which a kill between the two
    // steps of replacing a name leaves.
    complete,
    // Any start of it, which a kill while it is written leaves where the
    // output is made under a temporary name.
    started,
  };
  // One temporary name, holding this much of the next stream's output.
  Temporary temporary = Temporary::none;
};

// A run's ending against the prefix rule: what it left in `after` must be
// the complete outputs of streams 0..k-1 for some k, every later name as it
// was in `before`, and nothing else but what `allowed` lets stand. Gives k,
// and why the rule was broken (empty where it held).
struct PrefixVerdict {
  std::size_t complete = 0;
  std::string problems;
};
PrefixVerdict judge_prefix(const Scene& scene, const Snapshot& before, const Snapshot& after, Allowances allowed = {});

// The judge as a case's expectation: fails the case where the rule was
// broken, and gives k.
std::size_t expect_a_prefix(const Scene& scene, const Snapshot& before, const std::filesystem::path& directory,
                            Allowances allowed = {});

// The number of listing blocks complete in `listing`, which must be the
// start of the listing a whole run over the scene prints.
std::size_t complete_blocks(const Scene& scene, const std::string& listing);

// Waits until the directory holds `names` names, for at most a minute.
void wait_for_names(const std::filesystem::path& directory, std::ptrdiff_t names);

}  // namespace dsplift::e2e
