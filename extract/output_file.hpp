#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/platform.hpp"

namespace dsplift {

// An output file in progress. Unless keep() has flushed and closed it
// successfully, it removes itself when it goes out of scope, so a failure at
// any point never leaves a partial file behind.
class OutputFile {
 public:
  // Creates or truncates the file; is_open() tells whether that worked.
  explicit OutputFile(std::string name);
  ~OutputFile();

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&&) = delete;
  OutputFile& operator=(OutputFile&&) = delete;

  bool is_open() const { return file_ != nullptr; }
  bool write(std::span<const std::byte> bytes);

  // Flushes and closes; the file stays only if both succeed.
  bool keep();

 private:
  std::string name_;
  platform::FileHandle file_;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace dsplift
