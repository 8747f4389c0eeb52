/*
 * Checks the format of generated session ids and that ten thousand in a row are distinct.
 */
#include "session/session_id.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace keldane {
namespace {

TEST(NewSessionId, IsALowerCaseVersion4Uuid) {
  // The fixed 4 is the version; the variant's top bits 10 leave 8, 9, a or b.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 100; ++i) {
    std::string id = NewSessionId();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
  }
}

TEST(NewSessionId, NeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) EXPECT_TRUE(seen.insert(NewSessionId()).second);
}

}  // namespace
}  // namespace keldane
