#include "net/address_blocks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace keldane {
namespace {

bool Contains(const Ipv4Blocks& blocks, const char* address) {
  return blocks.Contains(asio::ip::make_address(address));
}

TEST(Ipv4Blocks, HoldsTheAddressesAndBlocksListed) {
  const Ipv4Blocks blocks = Ipv4Blocks::Parse(" 127.0.0.1 ,10.0.0.0/8,\t192.168.4.0/23 ");
  EXPECT_FALSE(blocks.Empty());
  for (const char* inside :
       {"127.0.0.1", "10.0.0.0", "10.255.255.255", "192.168.4.1", "192.168.5.255"}) {
    EXPECT_TRUE(Contains(blocks, inside)) << inside;
  }
  for (const char* outside :
       {"127.0.0.2", "11.0.0.0", "192.168.6.0", "192.168.3.255", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_FALSE(Contains(blocks, outside)) << outside;
  }
}

TEST(Ipv4Blocks, PrefixesZeroAndThirtyTwoHoldEveryAddressAndOne) {
  EXPECT_TRUE(Contains(Ipv4Blocks::Parse("0.0.0.0/0"), "203.0.113.9"));
  const Ipv4Blocks one = Ipv4Blocks::Parse("203.0.113.9/32");
  EXPECT_TRUE(Contains(one, "203.0.113.9"));
  EXPECT_FALSE(Contains(one, "203.0.113.8"));
}

TEST(Ipv4Blocks, BlanksAloneAreTheEmptySet) {
  for (const char* text : {"", " ", " \t "}) {
    const Ipv4Blocks blocks = Ipv4Blocks::Parse(text);
    EXPECT_TRUE(blocks.Empty());
    EXPECT_FALSE(Contains(blocks, "127.0.0.1"));
  }
}

TEST(Ipv4Blocks, RefusesAnythingElseNamingTheItem) {
  struct Bad {
    const char* text;
    const char* says;
  };
  const std::vector<Bad> bad = {
      {"127.0.0.1,", "empty"},
      {",127.0.0.1", "empty"},
      {"127.0.0.1,,10.0.0.1", "empty"},
      {"localhost", "\"localhost\" is not an IPv4 address or CIDR block"},
      {"127.0.0.256", "\"127.0.0.256\""},
      {"127.1", "\"127.1\""},
      {"::1", "\"::1\" is not an IPv4"},
      {"10.0.0.0/33", "\"10.0.0.0/33\" has a prefix length that is not 0 to 32"},
      {"10.0.0.0/", "prefix length"},
      {"10.0.0.0/08", "prefix length"},
      {"10.0.0.0/-1", "prefix length"},
      {"10.0.0.1/8", "\"10.0.0.1/8\" has bits set past its prefix length"},
      {"10.0.0.0 /8", "\"10.0.0.0 /8\""},
      {"127.0.0.1 10.0.0.1", "\"127.0.0.1 10.0.0.1\""},
  };
  for (const Bad& item : bad) {
    try {
      Ipv4Blocks::Parse(item.text);
      ADD_FAILURE() << item.text << " was taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(item.says), std::string::npos)
          << item.text << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace keldane
