#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace keldane {

// One of the interlocking controller's tables: switch id -> boolean (a committed
// position, true = DIVERGING, or a per-switch flag). Entries are never removed.
// The map's own order, the order of every walk, is ascending switch id.
// Thread-safe: every operation may run on any thread at the same time as any other.
class SwitchTable {
 public:
  // Adds (id, value) when the id has no entry and returns true; an existing entry
  // is left unchanged and false is returned.
  bool AddIfAbsent(std::int32_t id, bool value);

  // Sets the id's entry to `value`, inserting it when absent.
  void Set(std::int32_t id, bool value);

  // The id's value; false when the id has no entry.
  bool Get(std::int32_t id) const;

  // The id's value, or nullopt when the id has no entry.
  std::optional<bool> Find(std::int32_t id) const;

  // Every entry, in the map's own order, copied at one moment. Walking the copy
  // never fails, whatever other threads write meanwhile; each entry reads as it
  // was before or after any concurrent write.
  std::vector<std::pair<std::int32_t, bool>> Entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::int32_t, bool> entries_;  // guarded by mutex_
};

}  // namespace keldane
