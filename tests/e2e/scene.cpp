/*
 * Builds archives with the results a whole run over them should give, lays them out in a
 * directory, and judges what a run that ended anywhere left there. A case takes its snapshot
 * between lay_out and the run, since judge_prefix needs that state to tell untouched names from
 * changed ones. The judge counts the leading complete outputs, works out the directory that count
 * implies, and reports how the one found differs.
 */
#include "tests/e2e/scene.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <thread>
#include <utility>

#include "platform/temporary_name.hpp"
#include "tests/e2e/expectations.hpp"

namespace dsplift::e2e {

namespace {

// Whether `part` is a file holding the first bytes of the file `whole`, or
// none of them.
bool holds_a_start_of(const Entry& part, const Entry& whole) {
  // The size test must come first, as std::equal reads as many bytes of `whole` as `part` has. An
  // empty `part` passes.
  return part.type == whole.type && part.content.size() <= whole.content.size() &&
         std::equal(part.content.begin(), part.content.end(), whole.content.begin());
}

}  // namespace

Scene make_scene(fixture::BuiltArchive archive, std::vector<std::size_t> earlier_outputs) {
  Scene scene{std::move(archive), std::move(earlier_outputs), {}, {}};
  // Reads the bytes from the scene, since `archive` has been moved from by now.
  scene.model = fixture::expected_run(scene.archive.bytes, "music.sfx", "music");
  for (const auto& file : scene.model.files) scene.outputs.push_back(file_entry(file.bytes));
  return scene;
}

Scene make_scene(std::size_t streams, std::size_t sample_size, std::vector<std::size_t> earlier_outputs) {
  return make_scene(fixture::build_pattern_archive(streams, sample_size), std::move(earlier_outputs));
}

const Scene& many_small_streams() {
  static const Scene scene = make_scene(3000, 1024, every_index(3000, 7, 3));
  return scene;
}

std::vector<std::size_t> every_index(std::size_t count, std::size_t step, std::size_t first) {
  std::vector<std::size_t> indexes;
  // `step` must not be 0, or the loop would not end. With count 3000, step 7 and first 3 this
  // gives 3, 10, 17 and so on up to 2999.
  for (std::size_t i = first; i < count; i += step) indexes.push_back(i);
  return indexes;
}

fixture::Bytes earlier_file(std::size_t index) {
  // Indexes 0 and 97 share the first argument, 50, but differ in the second, 1000 against 1097.
  return fixture::pattern(50 + index % 97, 1000 + static_cast<std::uint32_t>(index));
}

void put_archive(const std::filesystem::path& directory, std::span<const std::byte> bytes) {
  ASSERT_TRUE(fixture::write_file(directory / "music.sfx", bytes));
}

void lay_out(const Scene& scene, const std::filesystem::path& directory) {
  put_archive(directory, scene.archive.bytes);
  // A failed ASSERT_TRUE returns only from put_archive, so the failure has to be asked for here.
  if (::testing::Test::HasFatalFailure()) return;
  for (const std::size_t index : scene.earlier_outputs) {
    ASSERT_TRUE(fixture::write_file(directory / path_from_utf8(output_name("music", index)), earlier_file(index)));
  }
}

Snapshot prefix_of(const Scene& scene, const Snapshot& before, std::size_t complete) {
  Snapshot expected = before;
  for (std::size_t i = 0; i < complete; ++i) expected[scene.model.files[i].name] = scene.outputs[i];
  return expected;
}

std::size_t complete_outputs(const Scene& scene, const Snapshot& found) {
  std::size_t complete = 0;
  while (complete < scene.model.files.size()) {
    const auto it = found.find(scene.model.files[complete].name);
    // Stops at the first gap: with outputs 0, 1 and 3 complete the count is 2, and judge_prefix
    // then holds name 3 to its earlier state.
    if (it == found.end() || it->second != scene.outputs[complete]) break;
    ++complete;
  }
  return complete;
}

PrefixVerdict judge_prefix(const Scene& scene, const Snapshot& before, const Snapshot& after, Allowances allowed) {
  PrefixVerdict verdict{complete_outputs(scene, after), {}};
  Snapshot expected = prefix_of(scene, before, verdict.complete);
  using Temporary = Allowances::Temporary;
  if (allowed.temporary != Temporary::none) {
    for (const auto& [name, what] : after) {
      if (!name.starts_with(platform::TEMPORARY_NAME_PREFIX)) continue;
      // Null once all outputs are complete: no stream is left that a temporary name could belong
      // to.
      const Entry* next = verdict.complete < scene.outputs.size() ? &scene.outputs[verdict.complete] : nullptr;
      const bool allowed_here =
          next != nullptr && (allowed.temporary == Temporary::complete ? what == *next : holds_a_start_of(what, *next));
      if (allowed_here) {
        expected[name] = what;
      } else {
        verdict.problems += allowed.temporary == Temporary::complete ? "\n  not the next output, complete: " + name
                                                                     : "\n  not the start of the next output: " + name;
      }
      // Only the first temporary name can be allowed; a second stays out of `expected` and shows
      // up as a difference.
      break;
    }
  }
  verdict.problems += differences(expected, after);
  return verdict;
}

std::size_t expect_a_prefix(const Scene& scene, const Snapshot& before, const std::filesystem::path& directory,
                            Allowances allowed) {
  const PrefixVerdict verdict = judge_prefix(scene, before, snapshot(directory), allowed);
  EXPECT_EQ(verdict.problems, "") << "the prefix rule, with " << verdict.complete << " outputs complete";
  return verdict.complete;
}

std::size_t complete_blocks(const Scene& scene, const std::string& listing) {
  // A listing longer than the whole run's fails too, as substr stops at the end of `out`.
  EXPECT_EQ(listing, scene.model.out.substr(0, listing.size())) << "the listing is not the start of a whole run's";
  std::size_t blocks = 0;
  for (std::size_t at = listing.find("\tHeader offset:\t"); at != std::string::npos;
       at = listing.find("\tHeader offset:\t", at + 1)) {
    // A block counts once its header offset line has its line end, so a listing cut within that
    // line leaves the block out.
    if (listing.find('\n', at) != std::string::npos) ++blocks;
  }
  return blocks;
}

void wait_for_names(const std::filesystem::path& directory, std::ptrdiff_t names) {
  namespace fs = std::filesystem;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Counts entries of any name, the archive included. Running out of time gives no sign to the
  // caller.
  while (std::distance(fs::directory_iterator(directory), fs::directory_iterator{}) < names &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace dsplift::e2e
