// Writes the fuzzer's seed archives into the directory given: small, and each
// reaching a different part of a run, so the fuzzer starts from every path.
//
//   make_corpus fuzz/corpus

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/archive_builder.hpp"

namespace {

using dsplift::ArchiveHeader;
using dsplift::StreamEntry;
using dsplift::fixture::BuiltArchive;
using dsplift::fixture::Bytes;

struct Seed {
  const char* name;
  Bytes bytes;
};

// Two streams whose DSP headers share bytes and whose sample data overlap,
// one of them taking every byte of the other and more.
Bytes overlapping() {
  const BuiltArchive three = dsplift::fixture::build_pattern_archive(3, 40);
  return with_entries(three, {{.data_offset = 0, .data_size = 100, .header_offset = 0},
                              {.data_offset = 20, .data_size = 40, .header_offset = 48},
                              three.entries[2]})
      .bytes;
}

// Section bases near 4 GiB whose sums with the stream offsets wrap to
// positions inside a small file.
Bytes wrapping() {
  BuiltArchive archive = dsplift::fixture::build_pattern_archive(2, 32);
  const ArchiveHeader laid_out = archive.header;
  archive.header.dsp_header_base = 0xFFFFFF00U;
  archive.header.sample_data_base = 0x80000000U;
  dsplift::fixture::put_be32(archive.bytes, dsplift::DSP_HEADER_BASE_FIELD, archive.header.dsp_header_base);
  dsplift::fixture::put_be32(archive.bytes, dsplift::SAMPLE_DATA_BASE_FIELD, archive.header.sample_data_base);
  std::vector<StreamEntry> entries;
  for (const StreamEntry& entry : archive.entries) {
    entries.push_back(
        {.data_offset = laid_out.sample_data_base + entry.data_offset - archive.header.sample_data_base,
         .data_size = entry.data_size,
         .header_offset = laid_out.dsp_header_base + entry.header_offset - archive.header.dsp_header_base});
  }
  return with_entries(archive, entries).bytes;
}

Bytes truncated() {
  Bytes bytes = dsplift::fixture::build_pattern_archive(3, 40).bytes;
  bytes.resize(bytes.size() - 30);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 1;
  }
  const std::filesystem::path directory = argv[1];
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  const std::array seeds{
      Seed{"no-streams.sfx", dsplift::fixture::build_pattern_archive(0, 0).bytes},
      Seed{"one-stream.sfx", dsplift::fixture::build_pattern_archive(1, 64).bytes},
      Seed{"three-streams.sfx", dsplift::fixture::build_pattern_archive(3, 40).bytes},
      Seed{"overlapping.sfx", overlapping()},
      Seed{"wrapping.sfx", wrapping()},
      Seed{"truncated.sfx", truncated()},
  };
  for (const Seed& seed : seeds) {
    if (!dsplift::fixture::write_file(directory / seed.name, seed.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", seed.name);
      return 1;
    }
  }
  return 0;
}
