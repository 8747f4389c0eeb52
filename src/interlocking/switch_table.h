#pragma once

#include <cstdint>
#include <memory>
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
// A copy shares its entries with the table it was copied from until either
// changes (copy on write): every session's tables start as copies of the
// level's, and most of them never change their flags, many never a position.
//
// Threading: no lock, on purpose, as for the world. A table belongs to one
// session, and all that uses it (the connection handler, the tick loop and the
// delayed commits) runs on that session's executor, one at a time. Entries
// shared with other tables are only read, from any thread.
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

  // No id has an entry.
  bool Empty() const { return entries_ == nullptr || entries_->empty(); }

  // Goes up whenever an id reads differently than before, so a reader that
  // has copied the table can tell whether to copy it again.
  std::uint64_t Version() const { return version_; }

 private:
  struct Entry {
    std::int32_t id;
    bool value;
    bool kept;
  };

  using EntryList = std::vector<Entry>;

  // The entries, none when there are none yet.
  const EntryList& Read() const;
  // The entries, this table's own: copied first when shared.
  EntryList& Own();
  // The entry of `id` in the table's own entries, or where it would go.
  EntryList::iterator LowerBound(std::int32_t id);
  const Entry* FindEntry(std::int32_t id) const;

  std::shared_ptr<EntryList> entries_;  // ascending id; shared by copies
  std::uint64_t version_ = 0;
};

}  // namespace keldane
