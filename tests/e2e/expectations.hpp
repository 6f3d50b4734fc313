#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testkit/expected_run.hpp"
#include "tests/e2e/host.hpp"
#include "tests/e2e/tool.hpp"
#include "tests/e2e/workspace.hpp"

namespace dsplift::e2e {

using fixture::BANNER;
using fixture::explained;
using fixture::hex;
using fixture::output_name;

// The line that explains a failure the system put in its own words, up to
// those words where this system's words for it vary (explained, above, for
// the tool's own words).
std::string explained(const std::string& name, SystemError error);

// Three small streams, the archive of most single cases.
inline const fixture::BuiltArchive THREE = fixture::build_pattern_archive(3, 200);

// Runs the tool with `arguments` in the workspace's directory, or in
// `directory`.
ProcessResult run_tool(const Workspace& workspace, const std::vector<std::string>& arguments);
ProcessResult run_tool(const std::filesystem::path& directory, const std::vector<std::string>& arguments);

// The four builds of the tool: the one under test, and the three whose
// workers are fixed (in order, ahead with three workers, and in order
// through temporary names).
struct Build {
  const char* name;
  std::vector<std::string> command;
};
std::vector<Build> every_build();

// How a build is started in a workspace: its arguments, and the folder of
// the workspace it runs in (the workspace itself where empty).
struct Invocation {
  std::vector<std::string> arguments;
  std::string folder;
};

// Lays out a workspace of its own with `prepare` for each build, runs the
// build there as `prepare` says, and expects every build to print, say,
// return and leave in the workspace what the tool under test does, its own
// program name aside. A temporary name that a run left would differ from
// any other run's.
void expect_every_build_alike(const std::function<Invocation(Workspace&)>& prepare);

// Standard output as the tool prints it on this build: lines end in CR LF
// where the console translates them.
std::string as_printed(const std::string& text);

// The listing blocks of the first `streams` streams of `archive`.
std::string listing_of(const fixture::BuiltArchive& archive, std::size_t streams);

// What the output of stream `index` of `archive` holds, as the layout model
// works it out.
fixture::Bytes modelled_output(const fixture::BuiltArchive& archive, std::size_t index);

// Expects the run to leave the outputs of the first `streams` streams of
// `archive`, named after `base`.
void expect_outputs(Workspace& ws, const std::string& base, const fixture::BuiltArchive& archive, std::size_t streams);

// The first `length` bytes.
fixture::Bytes cut(fixture::Bytes bytes, std::size_t length);

// Runs the tool on `archive`, as music.sfx in a fresh directory, and checks
// what it prints, its status and every file it leaves against the layout
// model.
void expect_run_as_modelled(const fixture::Bytes& archive);

// An archive, put in the workspace as music.sfx, whose stream 1 is large
// enough for a run to be caught in the middle of it: its sample data is a
// sparse stretch of zeros, so the archive costs no disk.
inline constexpr std::uint32_t LARGE_STREAM_SIZE = std::uint32_t{256} << 20;
fixture::BuiltArchive put_large_second_stream(Workspace& ws);

}  // namespace dsplift::e2e
