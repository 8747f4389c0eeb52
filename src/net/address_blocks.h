#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keldane {

// A set of IPv4 and IPv6 addresses and CIDR blocks, as an operator lists
// them in a setting: "10.0.0.5, 192.168.0.0/16, fd00::/8". Used to tell
// which peers are trusted proxies.
//
// Immutable once made: safe to read from any thread.
class AddressBlocks {
 public:
  // The empty set.
  AddressBlocks() = default;

  // Parses a comma-separated list of items, each an IPv4 address in dotted
  // decimal or an IPv6 address in RFC 4291 text (no zone), alone or with a
  // prefix length ("/0" to "/32" for IPv4, to "/128" for IPv6, no bits set
  // past the prefix), with blanks around items allowed. A text of blanks
  // alone is the empty set. Throws std::invalid_argument, saying which item
  // is wrong and why, for anything else (an empty item included).
  static AddressBlocks Parse(std::string_view text);

  // Whether `address` lies in one of the blocks of its family. An
  // IPv4-mapped IPv6 address counts as the IPv4 address it maps.
  bool Contains(const asio::ip::address& address) const;
  bool Empty() const { return blocks_.empty(); }

 private:
  struct Block {
    asio::ip::address network;
    int prefix;
  };

  std::vector<Block> blocks_;
};

// `address`, or the IPv4 address it maps when it is an IPv4-mapped IPv6
// address ("::ffff:203.0.113.7"): how a dual-stack listener sees an IPv4
// peer, and how a proxy may write one.
asio::ip::address Unmapped(const asio::ip::address& address);

// The source an address counts as in per-address limits, as OpenSSH's
// PerSourceNetBlockSize groups them: the address itself when the prefix
// length of its family is full (32 for IPv4, 128 for IPv6), else its network
// block, "198.51.100.0/24" or "2001:db8::/64". A prefix past its family's
// full length counts as full; text that is no address counts as itself.
std::string SourceBlock(const std::string& address, int ipv4_prefix, int ipv6_prefix);

}  // namespace keldane
