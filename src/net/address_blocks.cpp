/*
 * Turns a comma-separated list of IPv4 addresses and CIDR blocks into network and mask pairs,
 * tests addresses against them, and reduces a single address to the text of its enclosing block.
 * Parse throws std::invalid_argument at the first bad item, so a list is taken whole or not at
 * all, whereas SourceBlock returns text it cannot parse unchanged.
 */
#include "net/address_blocks.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "net/plain_decimal.h"

namespace keldane {
namespace {

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

[[noreturn]] void Reject(std::string_view item, const char* why) {
  throw std::invalid_argument("\"" + std::string(item) + "\" " + why);
}

// A prefix length in plain decimal, 0 to 32.
std::optional<int> ParsePrefix(std::string_view text) {
  const std::optional<unsigned> value = ParsePlainDecimal(text, 32);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// The mask of an IPv4 prefix length, 0 to 32.
std::uint32_t Ipv4Mask(int prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

}  // namespace

Ipv4Blocks Ipv4Blocks::Parse(std::string_view text) {
  Ipv4Blocks blocks;
  if (Trimmed(text).empty()) return blocks;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trimmed(text.substr(0, comma));
    if (item.empty()) throw std::invalid_argument("an item of the list is empty");

    const std::size_t slash = item.find('/');
    asio::error_code ec;
    const asio::ip::address_v4 address =
        asio::ip::make_address_v4(std::string(item.substr(0, slash)), ec);
    if (ec) Reject(item, "is not an IPv4 address or CIDR block");
    int prefix = 32;
    if (slash != std::string_view::npos) {
      const std::optional<int> parsed = ParsePrefix(item.substr(slash + 1));
      if (!parsed) Reject(item, "has a prefix length that is not 0 to 32");
      prefix = *parsed;
    }
    const std::uint32_t mask = Ipv4Mask(prefix);
    if ((address.to_uint() & ~mask) != 0) Reject(item, "has bits set past its prefix length");
    blocks.blocks_.push_back(Block{address.to_uint(), mask});

    if (comma == std::string_view::npos) return blocks;
    text.remove_prefix(comma + 1);
  }
}

std::string SourceBlock(const std::string& address, int ipv4_prefix, int ipv6_prefix) {
  if (ipv4_prefix >= 32 && ipv6_prefix >= 128) return address;
  asio::error_code ec;
  const asio::ip::address parsed = asio::ip::make_address(address, ec);
  if (ec) return address;
  if (parsed.is_v4()) {
    if (ipv4_prefix >= 32) return address;
    const int prefix = std::max(ipv4_prefix, 0);
    return asio::ip::address_v4(parsed.to_v4().to_uint() & Ipv4Mask(prefix)).to_string() + "/" +
           std::to_string(prefix);
  }
  if (ipv6_prefix >= 128) return address;
  const int prefix = std::max(ipv6_prefix, 0);
  asio::ip::address_v6::bytes_type bytes = parsed.to_v6().to_bytes();
  for (int i = 0; i < 16; ++i) {
    // The number of leading bits kept in byte i. A prefix of 60 keeps 8 bits in bytes 0 to 6, 4 in
    // byte 7 and none after; 0xFF00 >> 4 is 0x0FF0, whose low byte 0xF0 is the mask.
    const int kept = std::clamp(prefix - 8 * i, 0, 8);
    bytes[i] &= static_cast<unsigned char>(0xFF00 >> kept);
  }
  return asio::ip::address_v6(bytes).to_string() + "/" + std::to_string(prefix);
}

bool Ipv4Blocks::Contains(const asio::ip::address& address) const {
  // An IPv6 address never matches, not even an IPv4-mapped one such as ::ffff:10.0.0.1.
  if (!address.is_v4()) return false;
  const std::uint32_t value = address.to_v4().to_uint();
  for (const Block& block : blocks_) {
    if ((value & block.mask) == block.network) return true;
  }
  return false;
}

}  // namespace keldane
