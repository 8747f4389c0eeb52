#include "interlocking/switch_table.h"

namespace keldane {

bool SwitchTable::AddIfAbsent(std::int32_t id, bool value) {
  std::lock_guard lock(mutex_);
  return entries_.try_emplace(id, value).second;
}

void SwitchTable::Set(std::int32_t id, bool value) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, value);
}

bool SwitchTable::Get(std::int32_t id) const { return Find(id).value_or(false); }

std::optional<bool> SwitchTable::Find(std::int32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::int32_t, bool>> SwitchTable::Entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

}  // namespace keldane
