#include "platform/linux/cleanup_registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

namespace dsplift::platform {
namespace {

// Only the run's own thread makes temporary names, one at a time; a few
// slots spare cost nothing.
constexpr int SLOT_COUNT = 8;

enum SlotState : int { FREE, CLAIMED, ARMED };

struct Slot {
  std::atomic<int> state{FREE};
  std::array<char, NAME_MAX + 1> name{};
};

std::array<Slot, SLOT_COUNT> slots;
std::atomic<int> cleanup_folder{AT_FDCWD};

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

}  // namespace

void set_cleanup_folder(int folder) { cleanup_folder.store(folder); }

int claim_name(std::string_view name) {
  if (name.size() > NAME_MAX) return -1;
  for (int index = 0; index < SLOT_COUNT; ++index) {
    Slot& slot = slots[static_cast<std::size_t>(index)];
    int expected = FREE;
    // Claimed, the slot is ours to fill; the handler looks only at armed ones.
    if (!slot.state.compare_exchange_strong(expected, CLAIMED)) continue;
    std::memcpy(slot.name.data(), name.data(), name.size());
    slot.name[name.size()] = '\0';
    return index;
  }
  return -1;
}

void arm_name(int slot) {
  if (slot >= 0 && slot < SLOT_COUNT) slots[static_cast<std::size_t>(slot)].state.store(ARMED);
}

void release_name(int slot) {
  if (slot >= 0 && slot < SLOT_COUNT) slots[static_cast<std::size_t>(slot)].state.store(FREE);
}

void remove_registered_names() {
  const int folder = cleanup_folder.load();
  for (Slot& slot : slots) {
    if (slot.state.load() == ARMED) static_cast<void>(::unlinkat(folder, slot.name.data(), 0));
  }
}

}  // namespace dsplift::platform
