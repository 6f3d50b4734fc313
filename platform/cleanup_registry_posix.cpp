#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

#include "platform/cleanup_registry.hpp"

namespace dsplift::platform {
namespace {

// A run in order holds one temporary name at a time; a run that writes ahead
// holds up to one for each stream in the workers' hands.
constexpr int SLOT_COUNT = 128;

enum SlotState : int { FREE, CLAIMED, ARMED };

struct Slot {
  std::atomic<int> state{FREE};
  std::array<char, PATH_MAX> name{};
};

std::array<Slot, SLOT_COUNT> slots;

// Set once the run is being ended; names being made by other threads meanwhile.
std::atomic<bool> ending{false};
std::atomic<int> names_being_made{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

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

bool begin_making_name() {
  // Both sides use sequentially consistent order: either this thread sees
  // `ending` and makes no name, or the handler sees the count and waits.
  names_being_made.fetch_add(1);
  if (!ending.load()) return true;
  names_being_made.fetch_sub(1);
  return false;
}

void end_making_name() { names_being_made.fetch_sub(1); }

void remove_registered_names() {
  ending.store(true);
  // A name being made is one system call away; it is registered already and
  // is removed below once it exists.
  while (names_being_made.load() != 0) {
  }
  for (Slot& slot : slots) {
    if (slot.state.load() == ARMED) static_cast<void>(::unlink(slot.name.data()));
  }
}

}  // namespace dsplift::platform
