#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/host.hpp"
#include "tests/e2e/tool.hpp"
#include "tests/e2e/workspace.hpp"

namespace dsplift::e2e {

inline const std::string BANNER = "dsplift 0.0\nextract gamecube DSPs from SFXs\n\n";

// Three small streams, the archive of most single cases.
inline const fixture::BuiltArchive THREE = fixture::build_pattern_archive(3, 200);

// The layout model's bytes as the fixtures hold them.
fixture::Bytes as_bytes(const std::vector<std::uint8_t>& bytes);

// Runs the tool with `arguments` in the workspace's directory.
ProcessResult run_tool(const Workspace& workspace, const std::vector<std::string>& arguments);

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

// The name the tool gives stream `index` of an archive with this base name,
// spelled out here so the cases do not lean on the code they check.
std::string output_file_name(const std::string& base, std::size_t index);

// An archive, put in the workspace as music.sfx, whose stream 1 is large
// enough for a run to be caught in the middle of it: its sample data is a
// sparse stretch of zeros, so the archive costs no disk.
inline constexpr std::uint32_t LARGE_STREAM_SIZE = std::uint32_t{256} << 20;
fixture::BuiltArchive put_large_second_stream(Workspace& ws);

}  // namespace dsplift::e2e
