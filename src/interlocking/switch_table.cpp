#include "interlocking/switch_table.h"

namespace keldane {

bool SwitchTable::AddIfAbsent(std::int32_t id, bool value) {
  std::lock_guard lock(mutex_);
  if (!entries_.try_emplace(id, Entry{value, true}).second) return false;
  if (value) true_ids_.insert(id);
  return true;
}

void SwitchTable::Define(std::int32_t id, bool value) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, Entry{value, true});
  if (value) {
    true_ids_.insert(id);
  } else {
    true_ids_.erase(id);
  }
}

void SwitchTable::Set(std::int32_t id, bool value) {
  std::lock_guard lock(mutex_);
  if (value) {
    entries_.try_emplace(id, Entry{true, false}).first->second.value = true;
    true_ids_.insert(id);
    return;
  }
  true_ids_.erase(id);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (it->second.kept) {
    it->second.value = false;
  } else {
    entries_.erase(it);
  }
}

bool SwitchTable::Get(std::int32_t id) const { return Find(id).value_or(false); }

std::optional<bool> SwitchTable::Find(std::int32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.value;
}

std::optional<std::int32_t> SwitchTable::FirstTrueExcept(std::int32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = true_ids_.begin();
  if (it != true_ids_.end() && *it == id) ++it;
  if (it == true_ids_.end()) return std::nullopt;
  return *it;
}

std::vector<std::pair<std::int32_t, bool>> SwitchTable::Entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::int32_t, bool>> entries;
  entries.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) entries.emplace_back(id, entry.value);
  return entries;
}

}  // namespace keldane
