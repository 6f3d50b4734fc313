// make_workload ARCHIVE COUNT SAMPLE_SIZE
// Writes a well-formed archive of COUNT streams of SAMPLE_SIZE pattern bytes,
// the same bytes the tests build in memory, streamed so any size fits.

#include <cstdio>
#include <cstdlib>

#include "testkit/archive_builder.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE COUNT SAMPLE_SIZE\n", argv[0]);
    return 2;
  }
  const auto count = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
  const auto sample_size = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
  if (!dsplift::fixture::write_pattern_archive(argv[1], count, sample_size)) {
    std::fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
