#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace keldane {

// One of the interlocking controller's tables: switch id -> boolean (a committed
// position, true = DIVERGING, or a per-switch flag). An absent id reads false.
//
// The ids the level defines are kept for good. Any other id is held only while
// it reads true: setting it false makes it absent again, which reads the same.
// So a table holds the level's ids plus the ids that read true now, however
// many other ids clients name: a dozen entries or so, kept in one small array
// in ascending id order, the order of every walk.
//
// Threading: no lock, on purpose, as for the world. A table belongs to one
// session, and all that uses it (the connection handler, the tick loop and the
// delayed commits) runs on that session's executor, one at a time.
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
  // a walk), or nullopt when there is none.
  std::optional<std::int32_t> FirstTrueExcept(std::int32_t id) const;

  // Every entry, in the table's order, copied: for inspection.
  std::vector<std::pair<std::int32_t, bool>> Entries() const;

  // Makes room for `count` entries in all, so that filling a table of known
  // size takes one allocation.
  void Reserve(std::size_t count) { entries_.reserve(count); }

  // Goes up whenever an id reads differently than before, so a reader that
  // has copied the table can tell whether to copy it again.
  std::uint64_t Version() const { return version_; }

 private:
  struct Entry {
    std::int32_t id;
    bool value;
    bool kept;
  };

  // The entry of `id`, or where it would go.
  std::vector<Entry>::iterator LowerBound(std::int32_t id);
  const Entry* FindEntry(std::int32_t id) const;

  std::vector<Entry> entries_;  // ascending id
  std::uint64_t version_ = 0;
};

}  // namespace keldane
