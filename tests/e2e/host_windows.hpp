#pragma once

// What only the Windows cases need from the host beyond host.hpp: processes
// that a case waits for or ends itself, with the standard handles it chooses;
// folders walked and listed by the system's own names; a drive's current
// folder; and a console the case shares with the tool.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/e2e/host.hpp"

namespace dsplift::e2e {

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { static_cast<void>(::CloseHandle(handle)); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// Owns a handle that CreateFileW and its kind returned, failure included.
inline Handle adopt(HANDLE handle) { return Handle{handle == INVALID_HANDLE_VALUE ? nullptr : handle}; }

// UTF-16 from UTF-8 text, or from WTF-8 (a lone surrogate as the three bytes
// UTF-8 would give it were it a character), so that a case can hand the tool
// any name NTFS allows.
std::wstring to_wide(const std::string& text);

// UTF-8 from UTF-16 that holds no lone surrogate.
std::string utf8(const std::wstring& wide);

// Handles a child may inherit: the security attributes to create them with.
SECURITY_ATTRIBUTES* inheritable();

// The standard handles a process starts with; each must be inheritable.
struct StandardHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// A process the case started. It never outlives the case: one still running
// at the end is ended, and waited for, before the case cleans up after it.
struct StartedProcess {
  StartedProcess(Handle started, DWORD started_id) : process(std::move(started)), id(started_id) {}
  ~StartedProcess();
  StartedProcess(StartedProcess&&) noexcept = default;
  StartedProcess& operator=(StartedProcess&&) noexcept = default;

  Handle process;
  DWORD id = 0;
};

// Starts `command` (program first, every word UTF-8) in `directory`, or in
// the case's own current folder when that is empty, with `flags` for
// CreateProcessW. Without standard handles it gets those of its console. A
// failure to start fails the case.
std::optional<StartedProcess> start_process(const std::vector<std::string>& command,
                                            const std::filesystem::path& directory,
                                            const std::optional<StandardHandles>& handles, DWORD flags = 0);

// Waits for the process to end and gives its exit code.
std::optional<DWORD> wait_for_exit(const StartedProcess& started, DWORD milliseconds = INFINITE);

// Runs `command` as run_process does, but gives it `milliseconds` to end: a
// process still running then is ended, and its status is -1.
ProcessResult run_process_within(const std::vector<std::string>& command, const std::filesystem::path& directory,
                                 DWORD milliseconds);

// The same as the system gives them, a lone surrogate included.
std::vector<std::wstring> every_wide_name(const std::filesystem::path& folder);

// The extended-length form of a path, in which the system takes every name
// as a file's, a device's name included.
std::filesystem::path extended(const std::filesystem::path& path);

// The path as a share reaches it: \\dsplift-e2e\root, which
// tests/e2e/wine_drives.sh makes the Linux system's root in the Wine prefix,
// then the path's Linux name. None where there is no such share.
std::optional<std::filesystem::path> on_a_share(const std::filesystem::path& path);

// The path as a volume by number reaches it: \\.\HarddiskVolume64, which
// tests/e2e/wine_drives.sh makes the Linux system's root in the Wine prefix,
// then the path's Linux name. None where there is no such volume.
std::optional<std::filesystem::path> on_a_volume(const std::filesystem::path& path);

// Calls `visit` (the path, the name, whether a folder) for everything below
// `folder`, given in the extended form, which reaches any depth: folders
// after what they hold.
using TreeVisit = std::function<void(const std::wstring& path, const std::wstring& name, bool is_folder)>;
void walk_tree(const std::wstring& folder, const TreeVisit& visit);

// Removes the folder and everything below it, given in the extended form:
// the workspace's own clean-up stops at MAX_PATH.
void remove_tree(const std::wstring& folder);

// A folder of its own on another drive than `workspace`'s, to be that
// drive's current folder, removed afterwards; none where no other drive has
// a \tmp folder. Wine maps Z: to the root of the Linux system, whose /tmp
// serves.
class OtherDriveFolder {
 public:
  explicit OtherDriveFolder(const std::filesystem::path& workspace);
  ~OtherDriveFolder();
  OtherDriveFolder(const OtherDriveFolder&) = delete;
  OtherDriveFolder& operator=(const OtherDriveFolder&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  char drive() const { return drive_; }

 private:
  std::filesystem::path folder_;
  char drive_ = 0;
};

// A folder of its own on drive `letter`, removed afterwards; none where the
// Wine prefix has no such drive. tests/e2e/wine_drives.sh makes the drives
// of other kinds for the length of the run.
class FolderOnDrive {
 public:
  explicit FolderOnDrive(wchar_t letter);
  ~FolderOnDrive();
  FolderOnDrive(const FolderOnDrive&) = delete;
  FolderOnDrive& operator=(const FolderOnDrive&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// A Linux process that holds `file` open, as a program outside Wine does:
// Wine's server knows nothing of it, so the file's name may be taken away
// while its blocks and its inode stay in use. It lets go once this is
// destroyed. Nothing is held where the system is not Wine.
class HeldOutsideWine {
 public:
  explicit HeldOutsideWine(const std::filesystem::path& file);
  ~HeldOutsideWine();
  HeldOutsideWine(const HeldOutsideWine&) = delete;
  HeldOutsideWine& operator=(const HeldOutsideWine&) = delete;

  bool holding() const { return holding_; }

 private:
  std::filesystem::path marker_;  // the holder goes once this is gone
  bool holding_ = false;
};

// Waits until the tool, started on music.sfx in `folder`, is writing stream
// 1: stream 0's output has its name and a temporary file has bytes. Fails
// once the tool has ended, or after a minute.
::testing::AssertionResult caught_writing(const StartedProcess& tool_process, const std::filesystem::path& folder);

// A console without a window, kept open by a command interpreter, that the
// case attaches to and starts the tool in: what the tool shows there can be
// read back, and console events sent to it. With the case and the holder
// attached too, the console is no run's own, so the tool never waits for a
// key in it.
class SharedConsole {
 public:
  SharedConsole();
  ~SharedConsole();
  SharedConsole(const SharedConsole&) = delete;
  SharedConsole& operator=(const SharedConsole&) = delete;

  // A console whose code page can be asked works; Wine without a display
  // opens one only when it has no window.
  bool ready() const;

  StandardHandles handles() const { return {input_.get(), output_.get(), output_.get()}; }

  // The text on the screen up to the cursor, a '\n' after each row, blanks
  // at the ends of rows dropped.
  std::wstring screen() const;

 private:
  std::optional<StartedProcess> holder_;
  bool attached_ = false;
  Handle output_;
  Handle input_;
};

}  // namespace dsplift::e2e
