#include "net/address_blocks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace keldane {
namespace {

bool Contains(const AddressBlocks& blocks, const char* address) {
  return blocks.Contains(asio::ip::make_address(address));
}

TEST(AddressBlocks, HoldsTheAddressesAndBlocksListed) {
  const AddressBlocks blocks =
      AddressBlocks::Parse(" 127.0.0.1 ,10.0.0.0/8,\t192.168.4.0/23 , ::1, 2001:db8:40::/42 ");
  EXPECT_FALSE(blocks.Empty());
  for (const char* inside :
       {"127.0.0.1", "10.0.0.0", "10.255.255.255", "192.168.4.1", "192.168.5.255", "::1",
        "2001:db8:40::", "2001:db8:7f:ffff::1", "::ffff:127.0.0.1", "::ffff:10.1.2.3"}) {
    EXPECT_TRUE(Contains(blocks, inside)) << inside;
  }
  for (const char* outside : {"127.0.0.2", "11.0.0.0", "192.168.6.0", "192.168.3.255", "::2",
                              "2001:db8:80::", "2001:db8:3f::", "::ffff:127.0.0.2"}) {
    EXPECT_FALSE(Contains(blocks, outside)) << outside;
  }
}

// An IPv4 block never holds an IPv6 address, nor an IPv6 block an IPv4 one,
// whatever their bits.
TEST(AddressBlocks, EachFamilyHoldsItsOwnAddressesOnly) {
  EXPECT_FALSE(Contains(AddressBlocks::Parse("0.0.0.0/0"), "::1"));
  const AddressBlocks every_ipv6 = AddressBlocks::Parse("::/0");
  EXPECT_TRUE(Contains(every_ipv6, "2001:db8::1"));
  EXPECT_FALSE(Contains(every_ipv6, "203.0.113.9"));
  EXPECT_FALSE(Contains(every_ipv6, "::ffff:203.0.113.9"));
}

TEST(AddressBlocks, PrefixesZeroAndThirtyTwoHoldEveryAddressAndOne) {
  EXPECT_TRUE(Contains(AddressBlocks::Parse("0.0.0.0/0"), "203.0.113.9"));
  const AddressBlocks one = AddressBlocks::Parse("203.0.113.9/32");
  EXPECT_TRUE(Contains(one, "203.0.113.9"));
  EXPECT_FALSE(Contains(one, "203.0.113.8"));
  const AddressBlocks one_ipv6 = AddressBlocks::Parse("2001:db8::9/128");
  EXPECT_TRUE(Contains(one_ipv6, "2001:db8::9"));
  EXPECT_FALSE(Contains(one_ipv6, "2001:db8::8"));
}

TEST(AddressBlocks, BlanksAloneAreTheEmptySet) {
  for (const char* text : {"", " ", " \t "}) {
    const AddressBlocks blocks = AddressBlocks::Parse(text);
    EXPECT_TRUE(blocks.Empty());
    EXPECT_FALSE(Contains(blocks, "127.0.0.1"));
  }
}

TEST(AddressBlocks, RefusesAnythingElseNamingTheItem) {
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
      {"::g", "\"::g\" is not an IPv6 address or CIDR block"},
      {"fe80::1%lo", "\"fe80::1%lo\" is not an IPv6"},
      {"[::1]", "\"[::1]\" is not an IPv6"},
      {"10.0.0.0/33", "\"10.0.0.0/33\" has a prefix length that is not 0 to 32"},
      {"2001:db8::/129", "\"2001:db8::/129\" has a prefix length that is not 0 to 128"},
      {"2001:db8::1/64", "\"2001:db8::1/64\" has bits set past its prefix length"},
      {"10.0.0.0/", "prefix length"},
      {"10.0.0.0/08", "prefix length"},
      {"10.0.0.0/-1", "prefix length"},
      {"10.0.0.1/8", "\"10.0.0.1/8\" has bits set past its prefix length"},
      {"10.0.0.0 /8", "\"10.0.0.0 /8\""},
      {"127.0.0.1 10.0.0.1", "\"127.0.0.1 10.0.0.1\""},
  };
  for (const Bad& item : bad) {
    try {
      AddressBlocks::Parse(item.text);
      ADD_FAILURE() << item.text << " was taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(item.says), std::string::npos)
          << item.text << ": " << error.what();
    }
  }
}

TEST(SourceBlock, CountsAnAddressByItsBlock) {
  struct Case {
    const char* address;
    int ipv4;
    int ipv6;
    const char* source;
  };
  // Lengths beyond the address width, such as 40 or 200, keep the whole address. A /30 clears the
  // last two bits, turning 77 into 76, and a /60 clears the low four bits of the fourth group,
  // turning 2 into 0.
  const std::vector<Case> cases = {
      {"198.51.100.77", 32, 128, "198.51.100.77"},
      {"198.51.100.77", 40, 128, "198.51.100.77"},
      {"198.51.100.77", 24, 128, "198.51.100.0/24"},
      {"198.51.100.77", 30, 64, "198.51.100.76/30"},
      {"198.51.100.77", 0, 128, "0.0.0.0/0"},
      {"2001:db8:1:2:3:4:5:6", 24, 128, "2001:db8:1:2:3:4:5:6"},
      {"2001:db8:1:2:3:4:5:6", 32, 64, "2001:db8:1:2::/64"},
      {"2001:db8:1:2:3:4:5:6", 32, 60, "2001:db8:1::/60"},
      {"2001:db8:1:2:3:4:5:6", 32, 200, "2001:db8:1:2:3:4:5:6"},
      {"unknown peer", 24, 64, "unknown peer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceBlock(c.address, c.ipv4, c.ipv6), c.source)
        << c.address << " /" << c.ipv4 << " /" << c.ipv6;
  }
}

}  // namespace
}  // namespace keldane
