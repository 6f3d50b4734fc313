#include "tests/e2e/expectations.hpp"

#include <optional>
#include <utility>

#include "tests/e2e/directory_snapshot.hpp"

namespace dsplift::e2e {

std::string explained(const std::string& name, SystemError error) {
  const std::string text = system_text(error);
  return text.empty() ? "dsplift: " + name + ": " : explained(name, text);
}

ProcessResult run_tool(const Workspace& workspace, const std::vector<std::string>& arguments) {
  return run_tool(workspace.dir(), arguments);
}

namespace {

// `build` (a tool's command, perhaps with a launcher before it) run on
// `arguments` in `directory`.
std::optional<ProcessResult> run_build(const std::vector<std::string>& build, const std::vector<std::string>& arguments,
                                       const std::filesystem::path& directory) {
  if (build.empty()) {
    ADD_FAILURE() << "no tool to run: e2e_tests [gtest flags] -- TOOL [ARGS...]";
    return std::nullopt;
  }
  std::vector<std::string> command = build;
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_process(command, directory);
}

}  // namespace

ProcessResult run_tool(const std::filesystem::path& directory, const std::vector<std::string>& arguments) {
  return run_build(tool().command, arguments, directory).value_or(ProcessResult{});
}

std::vector<Build> every_build() {
  return {{"the tool under test", tool().command},
          {"in order", {DSPLIFT_IN_ORDER}},
          {"ahead", {DSPLIFT_AHEAD}},
          {"through temporary names", {DSPLIFT_TEMPORARY_NAMES}}};
}

namespace {

// `text` with every `name` in it made "TOOL".
std::string with_program_named(std::string text, const std::string& name) {
  if (name.empty()) return text;
  constexpr std::string_view TOOL = "TOOL";
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + TOOL.size())) {
    text.replace(at, name.size(), TOOL);
  }
  return text;
}

}  // namespace

void expect_every_build_alike(const std::function<Invocation(Workspace&)>& prepare) {
  std::optional<ProcessResult> first_ending;
  Snapshot first_left;
  for (const Build& build : every_build()) {
    SCOPED_TRACE(build.name);
    Workspace ws;
    const Invocation invocation = prepare(ws);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
    std::optional<ProcessResult> run = run_build(build.command, invocation.arguments, ws.path(invocation.folder));
    if (!run) return;
    ProcessResult ending = std::move(*run);
    // The tool under test may be started by a launcher that tells it another name.
    const std::string& program = first_ending ? build.command.front() : tool().invocation_name;
    ending.out = with_program_named(ending.out, program);
    ending.err = with_program_named(ending.err, program);
    Snapshot left = snapshot(ws.dir());
    if (!first_ending) {
      first_ending = std::move(ending);
      first_left = std::move(left);
      continue;
    }
    EXPECT_EQ(ending.out, first_ending->out);
    EXPECT_EQ(ending.err, first_ending->err);
    EXPECT_EQ(ending.status, first_ending->status);
    EXPECT_EQ(differences(first_left, left), "") << "what the run left, against the tool under test's";
  }
}

std::string as_printed(const std::string& text) {
  if (!tool().crlf_lines) return text;
  std::string translated;
  for (const char c : text) {
    if (c == '\n') translated += '\r';
    translated += c;
  }
  return translated;
}

std::string listing_of(const fixture::BuiltArchive& archive, std::size_t streams) {
  std::string text;
  for (std::size_t i = 0; i < streams; ++i) {
    const StreamEntry& entry = archive.entries[i];
    text +=
        fixture::listing_block(static_cast<std::int32_t>(i), entry.data_offset, entry.data_size, entry.header_offset);
  }
  return text;
}

fixture::Bytes modelled_output(const fixture::BuiltArchive& archive, std::size_t index) {
  const fixture::ExpectedRun run = fixture::expected_run(archive.bytes, "music.sfx", "music");
  if (index >= run.files.size()) {
    ADD_FAILURE() << "the archive has no complete stream " << index;
    return {};
  }
  return run.files[index].bytes;
}

void expect_outputs(Workspace& ws, const std::string& base, const fixture::BuiltArchive& archive, std::size_t streams) {
  for (std::size_t i = 0; i < streams; ++i) ws.expect_file(output_name(base, i), modelled_output(archive, i));
}

fixture::Bytes cut(fixture::Bytes bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

void expect_run_as_modelled(const fixture::Bytes& archive) {
  Workspace ws;
  ws.add_input("music.sfx", archive);
  const fixture::ExpectedRun expected = fixture::expected_run(archive, "music.sfx", "music");
  for (const auto& file : expected.files) ws.expect_file(file.name, file.bytes);
  const ProcessResult result = run_tool(ws, {"music.sfx"});
  EXPECT_EQ(result.out, as_printed(expected.out));
  EXPECT_EQ(result.err, as_printed(expected.err));
  EXPECT_EQ(result.status, expected.status);
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

fixture::BuiltArchive put_large_second_stream(Workspace& ws) {
  fixture::BuiltArchive archive = fixture::build_pattern_archive(2, 200);
  archive.entries[1].data_offset = static_cast<std::uint32_t>(archive.bytes.size() - archive.header.sample_data_base);
  archive.entries[1].data_size = LARGE_STREAM_SIZE;
  fixture::put_entry_table(archive.bytes, archive.header, archive.entries);
  EXPECT_TRUE(fixture::write_file(ws.path("music.sfx"), archive.bytes));
  EXPECT_TRUE(make_sparse(ws.path("music.sfx")));
  std::filesystem::resize_file(ws.path("music.sfx"), archive.bytes.size() + LARGE_STREAM_SIZE);
  return archive;
}

}  // namespace dsplift::e2e
