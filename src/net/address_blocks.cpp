#include "net/address_blocks.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "net/plain_decimal.h"
#include "text/comma_list.h"

namespace keldane {
namespace {

[[noreturn]] void Reject(std::string_view item, const std::string& why) {
  throw std::invalid_argument("\"" + std::string(item) + "\" " + why);
}

// The full prefix length of the family of `address`: 32 or 128.
int FullPrefix(const asio::ip::address& address) { return address.is_v4() ? 32 : 128; }

// `bytes` with every bit past the first `prefix` cleared.
template <typename Bytes>
Bytes Masked(Bytes bytes, int prefix) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int kept = std::clamp(prefix - 8 * static_cast<int>(i), 0, 8);
    bytes[i] &= static_cast<unsigned char>(0xFF00 >> kept);
  }
  return bytes;
}

// `address` with every bit past the first `prefix` cleared.
asio::ip::address Masked(const asio::ip::address& address, int prefix) {
  if (address.is_v4()) return asio::ip::address_v4(Masked(address.to_v4().to_bytes(), prefix));
  return asio::ip::address_v6(Masked(address.to_v6().to_bytes(), prefix));
}

// The address of one item of the list, `text` being the item up to its
// prefix length.
asio::ip::address ParseAddress(std::string_view item, std::string_view text) {
  const std::string copy(text);
  asio::error_code ec;
  if (copy.find(':') == std::string::npos) {
    const asio::ip::address_v4 address = asio::ip::make_address_v4(copy, ec);
    if (ec) Reject(item, "is not an IPv4 address or CIDR block");
    return address;
  }
  const asio::ip::address_v6 address = asio::ip::make_address_v6(copy, ec);
  // A zone ("%eth0") names an interface of this host, never a peer.
  if (ec || copy.find('%') != std::string::npos) {
    Reject(item, "is not an IPv6 address or CIDR block");
  }
  return address;
}

}  // namespace

AddressBlocks AddressBlocks::Parse(std::string_view text) {
  AddressBlocks blocks;
  for (const std::string_view item : CommaListItems(text)) {
    if (item.empty()) throw std::invalid_argument("an item of the list is empty");

    const std::size_t slash = item.find('/');
    const asio::ip::address address = ParseAddress(item, item.substr(0, slash));
    const int full = FullPrefix(address);
    int prefix = full;
    if (slash != std::string_view::npos) {
      const std::optional<unsigned> parsed =
          ParsePlainDecimal(item.substr(slash + 1), static_cast<unsigned>(full));
      if (!parsed) {
        Reject(item, "has a prefix length that is not 0 to " + std::to_string(full));
      }
      prefix = static_cast<int>(*parsed);
    }
    if (Masked(address, prefix) != address) Reject(item, "has bits set past its prefix length");
    blocks.blocks_.push_back(Block{address, prefix});
  }
  return blocks;
}

bool AddressBlocks::Contains(const asio::ip::address& address) const {
  const asio::ip::address peer = Unmapped(address);
  return std::any_of(blocks_.begin(), blocks_.end(), [&peer](const Block& block) {
    return peer.is_v4() == block.network.is_v4() && Masked(peer, block.prefix) == block.network;
  });
}

asio::ip::address Unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::string SourceBlock(const std::string& address, int ipv4_prefix, int ipv6_prefix) {
  if (ipv4_prefix >= 32 && ipv6_prefix >= 128) return address;
  asio::error_code ec;
  const asio::ip::address parsed = asio::ip::make_address(address, ec);
  if (ec) return address;
  const int full = FullPrefix(parsed);
  const int prefix = std::max(parsed.is_v4() ? ipv4_prefix : ipv6_prefix, 0);
  if (prefix >= full) return address;
  return Masked(parsed, prefix).to_string() + "/" + std::to_string(prefix);
}

}  // namespace keldane
