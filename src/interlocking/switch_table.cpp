#include "interlocking/switch_table.h"

#include <algorithm>

namespace keldane {

std::vector<SwitchTable::Entry>::iterator SwitchTable::LowerBound(std::int32_t id) {
  return std::lower_bound(entries_.begin(), entries_.end(), id,
                          [](const Entry& entry, std::int32_t key) { return entry.id < key; });
}

const SwitchTable::Entry* SwitchTable::FindEntry(std::int32_t id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const Entry& entry, std::int32_t key) { return entry.id < key; });
  return it != entries_.end() && it->id == id ? &*it : nullptr;
}

bool SwitchTable::AddIfAbsent(std::int32_t id, bool value) {
  auto it = LowerBound(id);
  if (it != entries_.end() && it->id == id) return false;
  entries_.insert(it, Entry{id, value, true});
  if (value) ++version_;
  return true;
}

void SwitchTable::Define(std::int32_t id, bool value) {
  auto it = LowerBound(id);
  if (it != entries_.end() && it->id == id) {
    if (it->value != value) ++version_;
    *it = Entry{id, value, true};
  } else {
    entries_.insert(it, Entry{id, value, true});
    if (value) ++version_;
  }
}

void SwitchTable::Set(std::int32_t id, bool value) {
  auto it = LowerBound(id);
  if (it == entries_.end() || it->id != id) {
    if (!value) return;
    entries_.insert(it, Entry{id, true, false});
  } else if (it->value == value) {
    return;
  } else if (value || it->kept) {
    it->value = value;
  } else {
    entries_.erase(it);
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
  for (const Entry& entry : entries_) {
    if (entry.value && entry.id != id) return entry.id;
  }
  return std::nullopt;
}

std::vector<std::pair<std::int32_t, bool>> SwitchTable::Entries() const {
  std::vector<std::pair<std::int32_t, bool>> entries;
  entries.reserve(entries_.size());
  for (const Entry& entry : entries_) entries.emplace_back(entry.id, entry.value);
  return entries;
}

}  // namespace keldane
