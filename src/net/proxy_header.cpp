#include "net/proxy_header.h"

#include <algorithm>
#include <array>
#include <vector>

#include "net/address_blocks.h"
#include "net/plain_decimal.h"

namespace keldane {
namespace {

using namespace proxy_header;

constexpr const char* kNotAHeader = "it is not a PROXY header";

// The version 2 family and transport byte values this server takes.
constexpr std::uint8_t kV2Unspecified = 0x00;
constexpr std::uint8_t kV2TcpOverIpv4 = 0x11;
constexpr std::uint8_t kV2TcpOverIpv6 = 0x21;
constexpr std::uint8_t kV2UnixStream = 0x31;
// Two addresses and two ports: 4 + 4 + 2 + 2 = 12 for IPv4 and 16 + 16 + 2 + 2 = 36 for IPv6. UNIX
// has two paths of 108 bytes and no ports.
constexpr std::size_t kV2Ipv4Bytes = 12;
constexpr std::size_t kV2Ipv6Bytes = 36;
constexpr std::size_t kV2UnixBytes = 216;

// Whether `bytes` and `expected` agree on their common length.
bool AgreesWith(std::string_view bytes, std::string_view expected) {
  // With only "PRO" received, three bytes are compared and agree, so a header that arrives in
  // pieces waits for more instead of failing.
  const std::size_t common = std::min(bytes.size(), expected.size());
  return bytes.substr(0, common) == expected.substr(0, common);
}

// A port in decimal, 0 to 65535, without a sign or a leading zero.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  const std::optional<unsigned> value = ParsePlainDecimal(text, 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// A version 1 address of the family `tcp6` says, in its text form: dotted
// decimal, or RFC 4291 text without a zone.
std::optional<asio::ip::address> ParseV1Address(std::string_view text, bool tcp6) {
  // Asio's IPv6 parser accepts a zone, as in fe80::1%eth0, so it has to be refused here.
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  asio::error_code ec;
  const std::string copy(text);
  if (tcp6) {
    const asio::ip::address_v6 address = asio::ip::make_address_v6(copy, ec);
    if (ec) return std::nullopt;
    return Unmapped(address);
  }
  const asio::ip::address_v4 address = asio::ip::make_address_v4(copy, ec);
  if (ec) return std::nullopt;
  return address;
}

// Splits `text` at single blanks; an empty field (two blanks, or one at
// either end) is kept as empty, and so fails the field's own check.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    // At the last field `blank` is npos and substr takes all that remains, so even an empty text
    // yields one field.
    const std::size_t blank = text.find(' ');
    fields.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) return fields;
    text.remove_prefix(blank + 1);
  }
}

// The bytes go through uint8_t because a plain char may be signed, and a negative one would spoil
// the result. C8 22 gives 0xC822, which is 51234.
std::uint16_t BigEndian16(const char* bytes) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[0]) << 8) |
                                    static_cast<std::uint8_t>(bytes[1]));
}

}  // namespace

std::size_t ProxyHeaderReader::Feed(std::span<const char> bytes) {
  if (complete_ || Invalid()) return 0;
  const std::size_t before = buffer_.size();
  // buffer_ never exceeds kMaxBytes, so the subtraction cannot wrap. Client bytes behind the
  // header may be copied in as well; the parsers cut them off again.
  const std::size_t taken = std::min(bytes.size(), kMaxBytes - before);
  buffer_.append(bytes.data(), taken);
  // For example, 10 bytes are held, 60 more arrive and the header is 50 long: Parse cuts buffer_
  // from 70 to 50, Feed returns 40, and the last 20 bytes are left to the caller.
  Parse();
  if (Invalid()) return taken;
  // A complete header has cut buffer_ to its own length.
  return buffer_.size() - before;
}

void ProxyHeaderReader::Parse() {
  if (buffer_.empty()) return;
  if (buffer_[0] == kV1Prefix[0]) {
    ParseV1();
  } else if (buffer_[0] == kV2Signature[0]) {
    ParseV2();
  } else {
    Fail(kNotAHeader);
  }
}

void ProxyHeaderReader::ParseV1() {
  // `bytes` and `line` are views into buffer_, so buffer_ may be cut only after their last use.
  const std::string_view bytes(buffer_);
  if (!AgreesWith(bytes, kV1Prefix)) return Fail(kNotAHeader);
  // The search stops after 107 bytes, so index 106 is the last place where the LF may stand.
  const std::size_t line_feed = bytes.substr(0, kMaxV1Bytes).find('\n');
  if (line_feed == std::string_view::npos) {
    if (bytes.size() >= kMaxV1Bytes) Fail("its version 1 header is longer than 107 bytes");
    return;
  }
  // The prefix holds no LF, so line_feed is at least 6 here. For "PROXY \n" the byte before it is
  // a blank, which fails now, before the length computed for `line` could wrap below zero.
  if (bytes[line_feed - 1] != '\r') return Fail("its version 1 header does not end in CR LF");
  const std::string_view line = bytes.substr(kV1Prefix.size(), line_feed - 1 - kV1Prefix.size());

  constexpr std::string_view kUnknown = "UNKNOWN";
  // UNKNOWN must be a whole word: "UNKNOWNX" goes on to the field check and fails there.
  if (line.substr(0, kUnknown.size()) == kUnknown &&
      (line.size() == kUnknown.size() || line[kUnknown.size()] == ' ')) {
    // Whatever follows UNKNOWN up to the CR LF is not looked at.
    if (line.find('\r') != std::string_view::npos) {
      return Fail("its version 1 header holds a CR before its end");
    }
  } else {
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.size() != 5 || (fields[0] != "TCP4" && fields[0] != "TCP6")) {
      return Fail("its version 1 header is not TCP4, TCP6 or UNKNOWN with four fields");
    }
    const bool tcp6 = fields[0] == "TCP6";
    const std::optional<asio::ip::address> source = ParseV1Address(fields[1], tcp6);
    // The destination address and port must be valid too, but they are not kept.
    if (!source || !ParseV1Address(fields[2], tcp6)) {
      return Fail("its version 1 header has an address that is not of its family");
    }
    const std::optional<std::uint16_t> source_port = ParsePort(fields[3]);
    if (!source_port || !ParsePort(fields[4])) {
      return Fail("its version 1 header has a port that is not 0 to 65535 in plain decimal");
    }
    source_ = asio::ip::tcp::endpoint(*source, *source_port);
  }
  buffer_.resize(line_feed + 1);
  complete_ = true;
}

void ProxyHeaderReader::ParseV2() {
  const std::string_view bytes(buffer_);
  if (!AgreesWith(bytes, kV2Signature)) return Fail(kNotAHeader);
  // The byte after the signature is judged as soon as it is there, without waiting for the rest of
  // the fixed part. 0x21 splits into version 2 and command 1.
  if (bytes.size() > kV2Signature.size()) {
    const auto version_and_command = static_cast<std::uint8_t>(bytes[kV2Signature.size()]);
    if (version_and_command >> 4 != 2) return Fail("its version 2 header is of another version");
    if ((version_and_command & 0x0F) > 1)
      return Fail("its version 2 header has an unknown command");
  }
  if (bytes.size() < kV2FixedBytes) return;
  const bool local = (static_cast<std::uint8_t>(bytes[12]) & 0x0F) == 0;
  const auto family = static_cast<std::uint8_t>(bytes[13]);
  const std::size_t length = BigEndian16(bytes.data() + 14);
  // Judged on the announced length, before the body arrives. A length accepted here fits Feed's
  // limit, 16 + 2048 = 2064 bytes, so a header can always be completed.
  if (length > kMaxV2Length) return Fail("its version 2 header is longer than 2048 bytes");
  if (bytes.size() < kV2FixedBytes + length) return;

  const char* addresses = bytes.data() + kV2FixedBytes;
  // A LOCAL header skips the family check altogether and leaves source_ empty.
  if (!local) {
    std::size_t needed = 0;
    switch (family) {
      case kV2Unspecified:
        break;
      case kV2TcpOverIpv4:
        needed = kV2Ipv4Bytes;
        break;
      case kV2TcpOverIpv6:
        needed = kV2Ipv6Bytes;
        break;
      case kV2UnixStream:
        needed = kV2UnixBytes;
        break;
      default:
        return Fail("its version 2 header is of a family other than TCP, UNIX or UNSPEC");
    }
    // Without this check the copies below could read beyond the header. A larger `length` is fine,
    // as TLVs may follow.
    if (length < needed) return Fail("its version 2 header is too short for its addresses");
    if (family == kV2TcpOverIpv4) {
      asio::ip::address_v4::bytes_type source;
      std::copy_n(addresses, source.size(), source.begin());
      source_ = asio::ip::tcp::endpoint(asio::ip::address_v4(source), BigEndian16(addresses + 8));
    } else if (family == kV2TcpOverIpv6) {
      asio::ip::address_v6::bytes_type source;
      std::copy_n(addresses, source.size(), source.begin());
      // The source port comes after both addresses, at 16 + 16 = 32; for IPv4 it is at 4 + 4 = 8.
      source_ = asio::ip::tcp::endpoint(Unmapped(asio::ip::address_v6(source)),
                                        BigEndian16(addresses + 32));
    }
  }
  // The TLVs after the addresses are skipped.
  buffer_.resize(kV2FixedBytes + length);
  complete_ = true;
}

}  // namespace keldane
