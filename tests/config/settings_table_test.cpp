#include "config/settings_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace keldane {
namespace {

// The Markdown table that follows the heading "## Configuration" in the
// README: its lines from the first that starts with "|" to the last.
std::string ReadmeConfigurationTable() {
  std::ifstream readme(KELDANE_SOURCE_DIR "/README.md");
  std::string line;
  while (std::getline(readme, line) && line != "## Configuration") {
  }
  std::string table;
  while (std::getline(readme, line) && !line.starts_with("## ")) {
    if (line.starts_with("|")) {
      table += line + "\n";
    } else if (!table.empty()) {
      break;
    }
  }
  return table;
}

TEST(SettingsTable, TheReadmeShowsExactlyTheCodesTable) {
  EXPECT_EQ(ReadmeConfigurationTable(), SettingsTableMarkdown())
      << "README.md's configuration table differs from the code's; the code's is:\n"
      << SettingsTableMarkdown();
}

TEST(SettingsTable, NamesEachVariableOnce) {
  std::set<std::string> names;
  for (const SettingRow& row : SettingsTable()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_FALSE(row.meaning.empty()) << row.name;
    EXPECT_FALSE(row.read.empty()) << row.name;
  }
}

}  // namespace
}  // namespace keldane
