/*
 * Keeps the entries in a vector sorted by id and shares it between copies of a table until one of
 * them writes. Lookups go through Read and leave the sharing alone; writers first test whether
 * anything would change, then call LowerBound, which detaches the entries through Own. An id
 * without an entry reads false, and version_ goes up when the value Get returns for an id changes,
 * not when an entry merely appears.
 */
#include "interlocking/switch_table.h"

#include <algorithm>

namespace keldane {

namespace {

constexpr auto kById = [](const auto& entry, std::int32_t key) { return entry.id < key; };

}  // namespace

const SwitchTable::EntryList& SwitchTable::Read() const {
  static const EntryList kNone;
  return entries_ ? *entries_ : kNone;
}

SwitchTable::EntryList& SwitchTable::Own() {
  // Held by this table alone, the entries cannot gain another holder: only
  // a copy of this table, on this table's thread, would make one.
  if (!entries_ || entries_.use_count() > 1) entries_ = std::make_shared<EntryList>(Read());
  return *entries_;
}

SwitchTable::EntryList::iterator SwitchTable::LowerBound(std::int32_t id) {
  EntryList& entries = Own();
  return std::lower_bound(entries.begin(), entries.end(), id, kById);
}

const SwitchTable::Entry* SwitchTable::FindEntry(std::int32_t id) const {
  const EntryList& entries = Read();
  auto it = std::lower_bound(entries.begin(), entries.end(), id, kById);
  return it != entries.end() && it->id == id ? &*it : nullptr;
}

bool SwitchTable::AddIfAbsent(std::int32_t id, bool value) {
  if (FindEntry(id) != nullptr) return false;
  // LowerBound may replace entries_ with a private copy, so the position is searched anew there
  // instead of being taken from FindEntry. After it entries_ is never null.
  auto it = LowerBound(id);
  entries_->insert(it, Entry{id, value, true});
  if (value) ++version_;
  return true;
}

void SwitchTable::Define(std::int32_t id, bool value) {
  // An entry that Set created with this same value still goes on, so that its kept flag becomes
  // true; version_ then stays as it is.
  if (const Entry* entry = FindEntry(id);
      entry != nullptr && entry->value == value && entry->kept) {
    return;
  }
  auto it = LowerBound(id);
  if (it != entries_->end() && it->id == id) {
    if (it->value != value) ++version_;
    *it = Entry{id, value, true};
  } else {
    entries_->insert(it, Entry{id, value, true});
    if (value) ++version_;
  }
}

void SwitchTable::Set(std::int32_t id, bool value) {
  // A set that changes nothing keeps entries that are shared.
  const Entry* entry = FindEntry(id);
  // An absent id already reads false, so setting it to false adds nothing. Past this line the new
  // value differs from what Get returns.
  if (entry == nullptr ? !value : entry->value == value) return;
  auto it = LowerBound(id);
  if (it == entries_->end() || it->id != id) {
    // Only true gets here for an absent id. With kept false, a later Set to false erases the entry
    // again, whereas one from AddIfAbsent or Define stays listed with the value false.
    entries_->insert(it, Entry{id, true, false});
  } else if (value || it->kept) {
    it->value = value;
  } else {
    entries_->erase(it);
  }
  ++version_;
}

bool SwitchTable::Get(std::int32_t id) const {
  const Entry* entry = FindEntry(id);
  return entry != nullptr && entry->value;
}

std::optional<bool> SwitchTable::Find(std::int32_t id) const {
  const Entry* entry = FindEntry(id);
  if (entry == nullptr) return std::nullopt;
  return entry->value;
}

std::optional<std::int32_t> SwitchTable::FirstTrueExcept(std::int32_t id) const {
  for (const Entry& entry : Read()) {
    if (entry.value && entry.id != id) return entry.id;
  }
  return std::nullopt;
}

std::vector<std::pair<std::int32_t, bool>> SwitchTable::Entries() const {
  std::vector<std::pair<std::int32_t, bool>> entries;
  entries.reserve(Read().size());
  for (const Entry& entry : Read()) entries.emplace_back(entry.id, entry.value);
  return entries;
}

}  // namespace keldane
