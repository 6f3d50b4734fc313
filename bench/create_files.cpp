// create_files PREFIX COUNT
// Creates PREFIX000.dsp, PREFIX001.dsp, ... empty and closes each: what
// making COUNT files costs before a single byte goes into them.

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PREFIX COUNT\n", argv[0]);
    return 2;
  }
  const std::string prefix = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  for (long i = 0; i < count; ++i) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%03ld.dsp", i);
    std::FILE* file = std::fopen((prefix + digits).c_str(), "wb");
    if (file == nullptr || std::fclose(file) != 0) {
      std::fprintf(stderr, "could not create %s%s\n", prefix.c_str(), digits);
      return 1;
    }
  }
  return 0;
}
