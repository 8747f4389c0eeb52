#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/settings.h"

namespace keldane::testing {

// Settings a test hands to the part it tests in place of the process
// environment: a variable is unset until the test sets it, and a change is
// seen at the part's next read. The process environment stays untouched, so
// such tests may run beside others that read it.
class SettingsMap final : public SettingsSource {
 public:
  SettingsMap() = default;
  SettingsMap(std::initializer_list<std::pair<const std::string, std::string>> values)
      : values_(values) {}

  // Sets `name` to `value`, or unsets it with nullopt.
  void Set(const std::string& name, std::optional<std::string> value) {
    if (value) {
      values_.insert_or_assign(name, std::move(*value));
    } else {
      values_.erase(name);
    }
  }

  const char* Find(const char* name) const override {
    const auto found = values_.find(std::string_view(name));
    return found == values_.end() ? nullptr : found->second.c_str();
  }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace keldane::testing
