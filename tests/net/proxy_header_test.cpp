/*
 * Runs a table of PROXY protocol headers, versions 1 and 2, through ProxyHeaderReader and checks
 * the verdict, the client address and the number of bytes taken. The small builders at the top
 * assemble the binary headers, Cases pairs inputs with expected outcomes, and Check feeds one case
 * to a fresh reader. Three tests run the same table with different piece sizes, because the
 * verdict must not depend on how the bytes arrive. Two more check that a hopeless stream is
 * refused early and that the reader stops taking bytes at its limit.
 */
#include "net/proxy_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace keldane {
namespace {

// The fixed part of a v2 header: signature, version and command, family and
// protocol, and the length of what follows.
std::string V2(std::uint8_t version_and_command, std::uint8_t family, std::uint16_t length) {
  // The signature is 12 bytes and the four appended here make 16, the smallest size a complete v2
  // header has in the table below.
  std::string header(proxy_header::kV2Signature);
  header += static_cast<char>(version_and_command);
  header += static_cast<char>(family);
  // The length goes high byte first: 2049 is 0x0801 and becomes 8, then 1.
  header += static_cast<char>(length >> 8);
  header += static_cast<char>(length & 0xFF);
  return header;
}

// Takes ints so that values above 127, such as 0xC8, need no cast at each call; braces would
// reject them as narrowing where char is signed.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

// PROXY over TCP/IPv4 from 203.0.113.7:51234 to 10.0.0.5:1337, then `tlvs`.
std::string V2Tcp4(const std::string& tlvs = {}) {
  // The 12 counts two 4-byte addresses and two 2-byte ports; TLVs come on top, so 6 bytes of them
  // give a length of 18 and a header of 34. The port bytes are high byte first: 0xC8 * 256 + 0x22
  // = 51234 and 0x05 * 256 + 0x39 = 1337.
  return V2(0x21, 0x11, static_cast<std::uint16_t>(12 + tlvs.size())) +
         Bytes({203, 0, 113, 7, 10, 0, 0, 5, 0xC8, 0x22, 0x05, 0x39}) + tlvs;
}

// PROXY over TCP/IPv6 from `source`:51234 to ::1:1337.
std::string V2Tcp6(const std::string& source) {
  // Fifteen zero bytes and a one are ::1.
  std::string destination(15, '\0');
  destination += '\1';
  // Two 16-byte addresses and two 2-byte ports make 36, and 52 with the fixed part. `source` must
  // be exactly 16 bytes, or the length is wrong.
  return V2(0x21, 0x21, 36) + source + destination + Bytes({0xC8, 0x22, 0x05, 0x39});
}

// 2001:db8::7 in network order.
const std::string kDocumentationV6 =
    Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
const std::string kMappedV4 = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 198, 51, 100, 9});

// The three states a reader can be in once the input has run out or a verdict has stopped the
// feeding.
enum class Expect { Complete, Invalid, NeedMore };

struct Case {
  const char* name;
  std::string bytes;
  Expect expect;
  // For a complete header: the client it names ("" for none) and its size.
  std::string source = {};
  // Counts the header alone, without the bytes Check puts after it. Left at 0 for the other
  // outcomes, where it is not compared.
  std::size_t header_bytes = 0;
};

// Most invalid rows differ from a valid header in one respect, so a failure points at one rule.
// "v2 past the longest length" carries no body: 2049 must be refused from the fixed part alone,
// without waiting for what it announces. The NeedMore rows are true beginnings of a header and
// must be neither accepted nor refused.
std::vector<Case> Cases() {
  const std::string v1_tcp4 = "PROXY TCP4 203.0.113.7 10.0.0.5 51234 1337\r\n";
  // 14 + 91 + 2 = 107 bytes, the longest version 1 line accepted; the row with 92 fillers is one
  // byte over.
  const std::string longest_unknown = "PROXY UNKNOWN " + std::string(91, 'x') + "\r\n";
  return {
      // Version 1.
      {"v1 TCP4", v1_tcp4, Expect::Complete, "203.0.113.7:51234", v1_tcp4.size()},
      {"v1 TCP6", "PROXY TCP6 2001:db8::7 ::1 51234 1337\r\n", Expect::Complete,
       "[2001:db8::7]:51234", 39},
      {"v1 TCP6 mapping IPv4", "PROXY TCP6 ::ffff:198.51.100.9 ::1 80 1337\r\n", Expect::Complete,
       "198.51.100.9:80", 44},
      {"v1 ports 0 and 65535", "PROXY TCP4 1.2.3.4 5.6.7.8 0 65535\r\n", Expect::Complete,
       "1.2.3.4:0", 36},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", Expect::Complete, "", 15},
      {"v1 UNKNOWN with addresses", "PROXY UNKNOWN 1.2.3.4 5.6.7.8 1 2\r\n", Expect::Complete, "",
       35},
      {"v1 of 107 bytes", longest_unknown, Expect::Complete, "", 107},
      {"v1 of 108 bytes", "PROXY UNKNOWN " + std::string(92, 'x') + "\r\n", Expect::Invalid},
      {"v1 without an end in 107 bytes", "PROXY UNKNOWN " + std::string(200, 'x'), Expect::Invalid},
      {"v1 ending in LF alone", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n", Expect::Invalid},
      {"v1 UNKNOWNX", "PROXY UNKNOWNX\r\n", Expect::Invalid},
      {"v1 TCP5", "PROXY TCP5 1.2.3.4 5.6.7.8 1 2\r\n", Expect::Invalid},
      {"v1 lower case", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n", Expect::Invalid},
      {"v1 TCP4 with IPv6", "PROXY TCP4 ::1 ::1 1 2\r\n", Expect::Invalid},
      {"v1 TCP6 with IPv4", "PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n", Expect::Invalid},
      {"v1 bad destination", "PROXY TCP4 1.2.3.4 5.6.7 1 2\r\n", Expect::Invalid},
      {"v1 octet past 255", "PROXY TCP4 1.2.3.256 5.6.7.8 1 2\r\n", Expect::Invalid},
      {"v1 zone", "PROXY TCP6 fe80::1%eth0 ::1 1 2\r\n", Expect::Invalid},
      {"v1 port past 65535", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", Expect::Invalid},
      {"v1 port with a leading zero", "PROXY TCP4 1.2.3.4 5.6.7.8 080 2\r\n", Expect::Invalid},
      {"v1 port with a sign", "PROXY TCP4 1.2.3.4 5.6.7.8 +80 2\r\n", Expect::Invalid},
      {"v1 two blanks", "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n", Expect::Invalid},
      {"v1 a field short", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", Expect::Invalid},
      {"v1 a field more", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n", Expect::Invalid},
      {"v1 trailing blank", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 \r\n", Expect::Invalid},
      {"v1 so far", "PROXY TCP4 1.2.3.4", Expect::NeedMore},
      {"v1 CR so far", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r", Expect::NeedMore},
      // Version 2.
      {"v2 TCP4", V2Tcp4(), Expect::Complete, "203.0.113.7:51234", 28},
      {"v2 TCP4 with TLVs", V2Tcp4(Bytes({0x04, 0, 3, 'a', 'b', 'c'})), Expect::Complete,
       "203.0.113.7:51234", 34},
      {"v2 TCP6", V2Tcp6(kDocumentationV6), Expect::Complete, "[2001:db8::7]:51234", 52},
      {"v2 TCP6 mapping IPv4", V2Tcp6(kMappedV4), Expect::Complete, "198.51.100.9:51234", 52},
      {"v2 LOCAL", V2(0x20, 0x00, 0), Expect::Complete, "", 16},
      {"v2 LOCAL with addresses", V2(0x20, 0x11, 12) + std::string(12, '\7'), Expect::Complete, "",
       28},
      {"v2 UNSPEC", V2(0x21, 0x00, 0), Expect::Complete, "", 16},
      {"v2 UNIX", V2(0x21, 0x31, 216) + std::string(216, 'u'), Expect::Complete, "", 232},
      {"v2 of the longest length", V2(0x20, 0x00, 2048) + std::string(2048, 't'), Expect::Complete,
       "", 2064},
      {"v2 past the longest length", V2(0x20, 0x00, 2049), Expect::Invalid},
      {"v2 version 1", V2(0x11, 0x11, 12), Expect::Invalid},
      {"v2 version 3", V2(0x31, 0x11, 12), Expect::Invalid},
      {"v2 command 2", V2(0x22, 0x11, 12), Expect::Invalid},
      {"v2 UDP over IPv4", V2(0x21, 0x12, 12) + std::string(12, '\0'), Expect::Invalid},
      {"v2 unknown family", V2(0x21, 0x41, 12) + std::string(12, '\0'), Expect::Invalid},
      {"v2 TCP4 too short", V2(0x21, 0x11, 11) + std::string(11, '\0'), Expect::Invalid},
      {"v2 TCP6 too short", V2(0x21, 0x21, 12) + std::string(12, '\0'), Expect::Invalid},
      {"v2 bad signature", std::string("\r\n\r\n\0\r\nQUIT\r", 12) + std::string(4, '\0'),
       Expect::Invalid},
      {"v2 so far", V2Tcp4().substr(0, 20), Expect::NeedMore},
      {"v2 signature so far", std::string(proxy_header::kV2Signature.substr(0, 5)),
       Expect::NeedMore},
      // Neither.
      {"a login line", "{\"Type\":1}\n", Expect::Invalid},
      {"a byte-order mark", "\xEF\xBB\xBFPROXY UNKNOWN\r\n", Expect::Invalid},
      {"nothing yet", "", Expect::NeedMore},
  };
}

// Writes the source as the table does: brackets around IPv6, so that the port's colon stands
// apart, and "" when the header names no client, as for UNKNOWN and LOCAL.
std::string SourceText(const ProxyHeaderReader& reader) {
  if (!reader.Source()) return "";
  const asio::ip::address address = reader.Source()->address();
  const std::string port = ":" + std::to_string(reader.Source()->port());
  return address.is_v6() ? "[" + address.to_string() + "]" + port : address.to_string() + port;
}

// Feeds `bytes` in pieces of `piece` bytes (all at once for 0) and checks
// the outcome; whatever follows a complete header is left untaken.
void Check(const Case& c, std::size_t piece) {
  SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
  const std::string after = "{\"Type\":1}\n";
  // The login line is added for complete headers alone. Behind a NeedMore case it would turn a
  // good beginning into a bad header.
  const std::string input = c.expect == Expect::Complete ? c.bytes + after : c.bytes;
  ProxyHeaderReader reader;
  std::size_t offset = 0;
  std::size_t taken = 0;
  // Stops at the verdict, as a caller would. For empty input the body never runs, and the fresh
  // reader itself must want more.
  while (offset < input.size() && !reader.Complete() && !reader.Invalid()) {
    // The last piece is cut to what is left, so the span never runs past the input.
    const std::size_t size = piece == 0 ? input.size() : std::min(piece, input.size() - offset);
    // Feed tells how many bytes it used, which can be fewer than given. A 36-byte header in pieces
    // of seven uses five whole pieces and one byte of the sixth; the sum is still 36.
    taken += reader.Feed(std::span<const char>(input.data() + offset, size));
    offset += size;
  }
  switch (c.expect) {
    case Expect::Complete:
      // Fatal, since the checks below mean nothing without a complete header; Check returns and
      // the caller goes on with the next case.
      ASSERT_TRUE(reader.Complete()) << (reader.Invalid() ? reader.Problem() : "needs more");
      EXPECT_EQ(SourceText(reader), c.source);
      EXPECT_EQ(taken, c.header_bytes);
      // A finished reader must take nothing more, because these bytes belong to the protocol
      // behind the header.
      EXPECT_EQ(reader.Feed(std::span<const char>(after.data(), after.size())), 0u);
      break;
    case Expect::Invalid:
      ASSERT_TRUE(reader.Invalid());
      EXPECT_FALSE(reader.Complete());
      EXPECT_FALSE(reader.Source());
      // The reason must stay on one line, whatever line breaks the input held.
      EXPECT_EQ(std::string(reader.Problem()).find_first_of("\r\n"), std::string::npos);
      break;
    case Expect::NeedMore:
      EXPECT_FALSE(reader.Complete());
      EXPECT_FALSE(reader.Invalid());
      // Every byte was taken and counted, none refused or left over.
      EXPECT_EQ(reader.BytesRead(), input.size());
      break;
  }
}

TEST(ProxyHeaderReader, JudgesEachHeaderFedWhole) {
  for (const Case& c : Cases()) Check(c, 0);
}

// Puts a boundary between every two bytes, so also between CR and LF and between the two bytes of
// the v2 length.
TEST(ProxyHeaderReader, JudgesEachHeaderTheSameFedByteByByte) {
  for (const Case& c : Cases()) Check(c, 1);
}

// Seven divides neither the 12-byte signature nor the 16-byte fixed part, so both end in the
// middle of a piece.
TEST(ProxyHeaderReader, JudgesEachHeaderTheSameFedInPiecesOfSeven) {
  for (const Case& c : Cases()) Check(c, 7);
}

// A stream that can begin no header is judged at its first wrong byte, not
// after the most a header may hold.
TEST(ProxyHeaderReader, GivesUpAtTheFirstByteThatBeginsNoHeader) {
  // Each goes wrong at a different depth: the first byte, the fifth, and the X near the end of the
  // v2 signature. The explicit length keeps the NUL inside the string, where a plain C string
  // would end.
  for (const std::string& first :
       std::vector<std::string>{"G", "PROXI", std::string("\r\n\r\n\0\r\nQUIX", 12)}) {
    ProxyHeaderReader reader;
    reader.Feed(std::span<const char>(first.data(), first.size()));
    EXPECT_TRUE(reader.Invalid()) << first;
  }
}

TEST(ProxyHeaderReader, HoldsNoMoreThanTheLongestHeader) {
  ProxyHeaderReader reader;
  // Each feed offers 16 + 1000 = 1016 bytes, but the header announces 2048 and so ends at 2064.
  // Two feeds give 2032, and the third may add just 32. The fixed parts repeated in the later
  // feeds count as body of the first header.
  const std::string bytes = V2(0x20, 0x00, 2048) + std::string(1000, 't');
  for (int i = 0; i < 3; ++i) reader.Feed(std::span<const char>(bytes.data(), bytes.size()));
  EXPECT_TRUE(reader.Complete());
  EXPECT_EQ(reader.BytesRead(), proxy_header::kMaxBytes);
}

}  // namespace
}  // namespace keldane
