#include "extract/output_file.hpp"

#include <utility>

namespace dsplift {

OutputFile::OutputFile(std::string name)
    : name_(std::move(name)), file_(platform::create_for_writing(name_)), created_(file_ != nullptr) {}

OutputFile::~OutputFile() {
  if (kept_ || !created_) return;
  // A name that could not be created may belong to something else entirely
  // (a directory, say): only what this object created is removed.
  file_.reset();
  static_cast<void>(platform::remove_file(name_));
}

bool OutputFile::write(std::span<const std::byte> bytes) { return platform::write_all(file_.get(), bytes); }

bool OutputFile::keep() {
  if (!file_) return false;
  // close_file releases the handle whatever it reports, so a failed close
  // still leaves the destructor to remove the file.
  kept_ = platform::close_file(file_);
  return kept_;
}

}  // namespace dsplift
