#include "tests/e2e/expectations.hpp"

#include <algorithm>
#include <cstdio>

#include "testkit/expected_run.hpp"

namespace dsplift::e2e {

fixture::Bytes as_bytes(const std::vector<std::uint8_t>& bytes) {
  fixture::Bytes converted(bytes.size());
  std::transform(bytes.begin(), bytes.end(), converted.begin(), [](std::uint8_t byte) { return std::byte{byte}; });
  return converted;
}

ProcessResult run_tool(const Workspace& workspace, const std::vector<std::string>& arguments) {
  if (tool().command.empty()) {
    ADD_FAILURE() << "no tool to run: e2e_tests [gtest flags] -- TOOL [ARGS...]";
    return {};
  }
  std::vector<std::string> command = tool().command;
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_process(command, workspace.dir());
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
  return as_bytes(run.files[index].bytes);
}

void expect_outputs(Workspace& ws, const std::string& base, const fixture::BuiltArchive& archive, std::size_t streams) {
  for (std::size_t i = 0; i < streams; ++i) ws.expect_file(output_file_name(base, i), modelled_output(archive, i));
}

fixture::Bytes cut(fixture::Bytes bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

void expect_run_as_modelled(const fixture::Bytes& archive) {
  Workspace ws;
  ws.add_input("music.sfx", archive);
  const fixture::ExpectedRun expected = fixture::expected_run(archive, "music.sfx", "music");
  for (const auto& file : expected.files) ws.expect_file(file.name, as_bytes(file.bytes));
  const ProcessResult result = run_tool(ws, {"music.sfx"});
  EXPECT_EQ(result.out, as_printed(expected.out));
  EXPECT_EQ(result.err, as_printed(expected.err));
  EXPECT_EQ(result.status, expected.status);
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

std::string output_file_name(const std::string& base, std::size_t index) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%03zu", index);
  return base + digits + ".dsp";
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
