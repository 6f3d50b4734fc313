#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

#include "platform/cleanup_registry.hpp"

namespace dsplift::platform {
namespace {

// A run holds one temporary name at a time; the slots leave room for more.
constexpr int SLOT_COUNT = 64;

enum SlotState : int { FREE, CLAIMED, ARMED };

struct Slot {
  std::atomic<int> state{FREE};
  std::array<char, PATH_MAX> name{};
};

std::array<Slot, SLOT_COUNT> slots;

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

}  // namespace

int register_name(std::string_view name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int index = 0; index < SLOT_COUNT; ++index) {
    Slot& slot = slots[static_cast<std::size_t>(index)];
    int expected = FREE;
    // Claimed, the slot is ours to fill; the handler looks only at armed ones.
    if (!slot.state.compare_exchange_strong(expected, CLAIMED)) continue;
    std::memcpy(slot.name.data(), name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.state.store(ARMED);
    return index;
  }
  return -1;
}

void release_name(int slot) {
  if (slot >= 0 && slot < SLOT_COUNT) slots[static_cast<std::size_t>(slot)].state.store(FREE);
}

void remove_registered_names() {
  for (Slot& slot : slots) {
    if (slot.state.load() == ARMED) static_cast<void>(::unlink(slot.name.data()));
  }
}

}  // namespace dsplift::platform
