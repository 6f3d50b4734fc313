#pragma once

// The tool started with the library of tests/stream_faults.cpp preloaded,
// which fails the naming path's calls for chosen streams' outputs or holds
// the run in the middle of a stream, whichever thread writes it.

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/scene.hpp"
#include "tests/e2e/tool.hpp"
#include "tests/e2e/tool_process_posix.hpp"

namespace dsplift::e2e {

// ASan's options for a run with the library in front of its runtime: what
// the environment gives, then `option`. Leak checking stops the world with
// ptrace, which a program under strace cannot allow.
inline std::string sanitizer_options(std::string_view option = "detect_leaks=0") {
  const char* given = std::getenv("ASAN_OPTIONS");
  return std::string{"ASAN_OPTIONS="} + (given ? std::string{given} + ":" : std::string{}) + std::string{option};
}

// The leading bytes of each stream's output, by which the library knows it.
inline std::string output_keys(const Scene& scene) {
  constexpr std::size_t KEY_SIZE = 32;
  constexpr std::string_view DIGITS = "0123456789abcdef";
  std::string keys;
  for (const auto& file : scene.model.files) {
    if (!keys.empty()) keys += ',';
    for (std::size_t i = 0; i < KEY_SIZE; ++i) {
      const auto value = std::to_integer<unsigned>(file.bytes[i]);
      keys += DIGITS[value >> 4U];
      keys += DIGITS[value & 15U];
    }
  }
  return keys;
}

// `command` (the tool under test where empty) run in `directory` with the
// library preloaded and `settings` in its environment. A sanitizer runtime
// wants to be the first library loaded; this one, loaded before it, only
// passes calls on to it.
inline Launch preloaded_launch(const std::vector<std::string>& command, const std::filesystem::path& directory,
                               const std::vector<std::string>& settings,
                               std::string_view sanitizer = "verify_asan_link_order=0") {
  Launch launch = launch_in(directory);
  launch.command = {"env", std::string{"LD_PRELOAD="} + DSPLIFT_STREAM_FAULTS, sanitizer_options(sanitizer)};
  launch.command.insert(launch.command.end(), settings.begin(), settings.end());
  const std::vector<std::string>& program = command.empty() ? tool().command : command;
  launch.command.insert(launch.command.end(), program.begin(), program.end());
  return launch;
}

// Why a case that needs the library skips where the tool did not load it.
inline constexpr const char* LIBRARY_NOT_LOADED = "the tool loads no preloaded library";

// What a run of a scene with the library preloaded printed and returned,
// and how many outputs it left complete, the prefix rule judged.
struct SceneRun {
  ProcessResult ending;
  std::size_t named = 0;
};

// `command` (the tool under test where empty) run on a folder laid out as
// `scene`, with the library's `settings`; empty where the tool did not load
// the library.
inline std::optional<SceneRun> run_scene_preloaded(const Scene& scene, const std::vector<std::string>& command,
                                                   std::vector<std::string> settings) {
  const Workspace ws;
  const Workspace logs;
  lay_out(scene, ws.dir());
  const Snapshot before = snapshot(ws.dir());
  settings.push_back("DSPLIFT_FAULT_LOG=" + logs.path("log").string());
  SceneRun run{run_to_end(preloaded_launch(command, ws.dir(), settings))};
  std::ifstream log(logs.path("log"));
  std::string loaded;
  if (!std::getline(log, loaded) || loaded != "loaded") return std::nullopt;
  run.named = expect_a_prefix(scene, before, ws.dir());
  return run;
}

// A run held by the library once `bytes` of stream `stream`'s output are
// written, or once the explanation of a failure is on standard error, until
// the case releases it: the instant a case must meet the run at, however
// busy the machine.
class HeldRun {
 public:
  HeldRun(const Scene& scene, std::size_t stream, std::size_t bytes)
      : HeldRun(std::to_string(stream) + ":" + std::to_string(bytes)) {
    settings_.push_back("DSPLIFT_HEADERS=" + output_keys(scene));
  }

  // Held where `hold` says, in the library's words (DSPLIFT_HOLD).
  explicit HeldRun(const std::string& hold)
      : settings_{"DSPLIFT_HOLD=" + hold, "DSPLIFT_HOLD_RELEASE=" + files_.path("release").string(),
                  "DSPLIFT_FAULT_LOG=" + files_.path("log").string()} {}

  // The library's settings, for preloaded_launch.
  const std::vector<std::string>& settings() const { return settings_; }

  // Waits until the run is held; false where it ended first or made no such
  // write within a minute, which only a hang or a fault takes.
  bool wait_until_held(ToolProcess& process) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!logged_held()) {
      if (!process.running() || std::chrono::steady_clock::now() > give_up) return logged_held();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Lets the held run go on.
  void release() const { std::ofstream{files_.path("release")}.put('\n'); }

 private:
  bool logged_held() const {
    std::ifstream log(files_.path("log"));
    for (std::string line; std::getline(log, line);) {
      if (line == "held") return true;
    }
    return false;
  }

  Workspace files_;
  std::vector<std::string> settings_;
};

}  // namespace dsplift::e2e
