#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace keldane {

// One of the interlocking controller's tables: switch id -> boolean (a committed
// position, true = DIVERGING, or a per-switch flag). An absent id reads false.
//
// The ids the level defines are kept for good. Any other id is held only while
// it reads true: setting it false makes it absent again, which reads the same.
// So a table holds the level's ids plus the ids that read true now, however
// many other ids clients name, and finding a true entry never walks the rest.
// The map's own order, the order of every walk, is ascending switch id.
//
// Thread-safe: every operation may run on any thread at the same time as any other.
class SwitchTable {
 public:
  // Adds (id, value) when the id has no entry and returns true; an existing entry
  // is left unchanged and false is returned. The id is kept from then on.
  bool AddIfAbsent(std::int32_t id, bool value);

  // Sets the id's entry to `value`, inserting or overwriting, and keeps the id.
  void Define(std::int32_t id, bool value);

  // Sets the id's entry to `value`, inserting it when absent; an id that is not
  // kept is dropped when set false.
  void Set(std::int32_t id, bool value);

  // The id's value; false when the id has no entry.
  bool Get(std::int32_t id) const;

  // The id's value, or nullopt when the id has no entry.
  std::optional<bool> Find(std::int32_t id) const;

  // The lowest id other than `id` whose entry is true (the first such entry of
  // a walk), or nullopt when there is none. Costs the same however many
  // entries the table holds.
  std::optional<std::int32_t> FirstTrueExcept(std::int32_t id) const;

  // Every entry, in the map's own order, copied at one moment: for inspection.
  std::vector<std::pair<std::int32_t, bool>> Entries() const;

 private:
  struct Entry {
    bool value;
    bool kept;
  };

  mutable std::mutex mutex_;
  std::map<std::int32_t, Entry> entries_;  // guarded by mutex_
  std::set<std::int32_t> true_ids_;        // guarded by mutex_; the entries that read true
};

}  // namespace keldane
