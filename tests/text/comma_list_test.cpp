#include "text/comma_list.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace keldane {
namespace {

using Items = std::vector<std::string_view>;

TEST(CommaList, TrimsEachItemAndKeepsEmptyOnes) {
  const struct {
    std::string_view text;
    Items items;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"one", {"one"}},
      {" one ,\ttwo\t, three four ", {"one", "two", "three four"}},
      {"one,,two", {"one", "", "two"}},
      {"one, ", {"one", ""}},
      {",", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommaListItems(c.text), c.items) << '"' << c.text << '"';
}

TEST(CommaList, TrimsSpacesAndTabsOnly) {
  EXPECT_EQ(TrimBlanks(" \t a b \t "), "a b");
  EXPECT_EQ(TrimBlanks("\r\na\n"), "\r\na\n");
  // A blank text trims to its end, so that where it stood is still known.
  const std::string_view blank = " \t ";
  EXPECT_EQ(TrimBlanks(blank).data(), blank.data() + blank.size());
  EXPECT_EQ(TrimBlanks(blank), "");
}

}  // namespace
}  // namespace keldane
