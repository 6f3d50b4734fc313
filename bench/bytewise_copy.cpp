// bytewise_copy ARCHIVE PREFIX
// Writes each stream of ARCHIVE to PREFIX000.dsp, PREFIX001.dsp, ... one byte
// per getc and one per putc through default-buffered streams: the DSP header,
// then the sample data. The cost of copying without blocks, for scale.

#include <array>
#include <cstdio>
#include <string>

#include "archive/sound_archive.hpp"

namespace {

bool read_exactly(std::FILE* file, long position, std::span<std::byte> bytes) {
  // Seeking past the end can succeed, so it is the comparison of fread's count that catches a file
  // that is too short.
  return std::fseek(file, position, SEEK_SET) == 0 && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// Only the source is repositioned. The output keeps its place, so successive calls append to it.
bool copy_bytes(std::FILE* from, long position, std::uint32_t count, std::FILE* to) {
  if (std::fseek(from, position, SEEK_SET) != 0) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Held as an int so that the data byte 0xFF, returned as 255, stays distinct from EOF, which
    // is negative.
    const int byte = std::getc(from);
    if (byte == EOF || std::putc(byte, to) == EOF) return false;
  }
  return true;
}

// Returns the exit status 1 so that main can report and leave in one statement; wrong usage gives
// 2 instead.
int fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "%s %s\n", what, name.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dsplift;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE PREFIX\n", argv[0]);
    return 2;
  }
  const std::string archive_name = argv[1];
  std::FILE* archive = std::fopen(archive_name.c_str(), "rb");
  if (archive == nullptr) return fail("cannot open", archive_name);

  std::array<std::byte, ARCHIVE_HEADER_SIZE> header_bytes{};
  if (!read_exactly(archive, 0, header_bytes)) return fail("cannot read", archive_name);
  const auto header = parse_archive_header(header_bytes);
  if (!header) return fail("not an archive:", archive_name);
  std::array<std::byte, ENTRY_COUNT_SIZE> count_bytes{};
  if (!read_exactly(archive, header->entry_table_offset, count_bytes)) return fail("cannot read", archive_name);
  // Kept signed, so a zero or negative count skips the loop and the program ends with status 0 and
  // no outputs.
  const auto count = static_cast<std::int32_t>(be32_from_bytes(count_bytes));

  for (std::int32_t index = 0; index < count; ++index) {
    std::array<std::byte, ENTRY_RECORD_SIZE> record{};
    if (!read_exactly(archive, entry_record_position(*header, static_cast<std::uint32_t>(index)), record)) {
      return fail("cannot read", archive_name);
    }
    const StreamEntry entry = parse_stream_entry(record);
    // Room for the longest index: ten digits, ".dsp" and the terminator take 15 characters. The
    // width is a minimum, so 7 gives 007.dsp and 1000 gives 1000.dsp.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%03d.dsp", static_cast<int>(index));
    const std::string name = argv[2] + std::string{digits};
    std::FILE* output = std::fopen(name.c_str(), "wb");
    if (output == nullptr) return fail("cannot create", name);
    // The order of the calls is the layout of the output: 96 header bytes, then the samples. If
    // the header fails, the samples are not tried.
    const bool copied = copy_bytes(archive, dsp_header_position(*header, entry), DSP_HEADER_SIZE, output) &&
                        copy_bytes(archive, sample_data_position(*header, entry), sample_byte_count(entry), output);
    // Closing flushes what is still buffered, so a write error may first show here. fclose stands
    // on the left so that it runs even when the copy failed.
    if (std::fclose(output) != 0 || !copied) return fail("cannot write", name);
  }
  std::fclose(archive);
  return 0;
}
