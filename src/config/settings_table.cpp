#include "config/settings_table.h"

#include <limits>
#include <vector>

namespace keldane {
namespace {

// An integer setting's row: its default and floor in digits.
SettingRow Row(const IntSetting* setting) {
  const bool has_floor = setting->floor != std::numeric_limits<std::int32_t>::min();
  return SettingRow{setting->name, std::to_string(setting->fallback),
                    has_floor ? std::to_string(setting->floor) : "none", ReadAtText(setting->read),
                    setting->meaning};
}

// A text setting's row, which has no floor.
SettingRow Row(const TextSetting* setting) {
  const std::string fallback =
      setting->fallback != nullptr ? "`" + std::string(setting->fallback) + "`" : setting->unset;
  return SettingRow{setting->name, fallback, "-", ReadAtText(setting->read), setting->meaning};
}

std::vector<SettingRow> MakeTable() {
  std::vector<SettingRow> table;
  for (const auto& setting : settings::kAll) {
    table.push_back(std::visit([](const auto* row) { return Row(row); }, setting));
  }
  return table;
}

}  // namespace

std::span<const SettingRow> SettingsTable() {
  static const std::vector<SettingRow> table = MakeTable();
  return table;
}

std::string SettingsTableMarkdown() {
  std::string text =
      "| Variable | Default | Floor | Read | Meaning |\n"
      "|---|---|---|---|---|\n";
  for (const SettingRow& row : SettingsTable()) {
    text += "| `" + row.name + "` | " + row.fallback + " | " + row.floor + " | " + row.read +
            " | " + row.meaning + " |\n";
  }
  return text;
}

}  // namespace keldane
