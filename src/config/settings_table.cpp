#include "config/settings_table.h"

#include <limits>
#include <string_view>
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

// `text` as Markdown code.
std::string Code(std::string_view text) {
  std::string code(text.size() + 2, '`');
  text.copy(code.data() + 1, text.size());
  return code;
}

// A text setting's row, which has no floor.
SettingRow Row(const TextSetting* setting) {
  return SettingRow{setting->name,
                    setting->fallback != nullptr ? Code(setting->fallback) : setting->unset, "-",
                    ReadAtText(setting->read), setting->meaning};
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
  // Built on the first call and kept for the life of the program, so the returned span does not
  // dangle when the function returns. The language guarantees a single initialisation even when
  // several threads arrive here first.
  static const std::vector<SettingRow> table = MakeTable();
  return table;
}

std::string SettingsTableMarkdown() {
  std::string text =
      "| Variable | Default | Floor | Read | Meaning |\n"
      "|---|---|---|---|---|\n";
  // Each row must yield as many cells as the header above has titles, so a new column needs a
  // change in the header, in the separator line and in this loop.
  for (const SettingRow& row : SettingsTable()) {
    // Only the name is put in backquotes here; a default that wants them brings its own from
    // MakeTable. For kTickRate the first four cells are TICK_RATE, 20, 1 and "when a session
    // starts".
    text += "| `" + row.name + "` | " + row.fallback + " | " + row.floor + " | " + row.read +
            " | " + row.meaning + " |\n";
  }
  return text;
}

}  // namespace keldane
