// The writer's round trip: records built from the input are wrapped in an
// envelope and framed as the server sends them, and the frame is decoded as
// a client reads it.
//
// Checks: each finite double is written as the oracle writes it; a record
// with a NaN or infinite double fails to encode with EncodeError and any
// other encodes; the frame written in one pass equals the frame of the
// envelope that Packet::Create makes; a frame is ASCII with exactly one line
// feed, at its end; the decoded record equals the original bit for bit
// (doubles compared by their bits, so negative zero must stay negative),
// texts that were well-formed UTF-8 exactly and others as well-formed text;
// and encoding the decoded record gives the same frame.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "double_oracle.h"
#include "fuzz_checks.h"
#include "json/encode_error.h"
#include "json/json_writer.h"
#include "protocol/packet.h"

namespace keldane::fuzz {
namespace {

// Doubles where the writer's form changes: signed zeros, the ends of the
// plain decimal range, the smallest and largest values, non-finite ones.
constexpr double kEdgeDoubles[] = {
    0.0,
    -0.0,
    1e15,
    999999999999999.9,
    1e-4,
    9.999999999999999e-05,
    std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
};

// Builds record members from the fuzzer's bytes, taken from the front (zeros
// once they run out), and notes whether any double cannot be written.
class Maker {
 public:
  explicit Maker(std::span<const std::uint8_t> input) : input_(input) {}

  std::uint8_t Byte() {
    if (input_.empty()) return 0;
    const std::uint8_t byte = input_.front();
    input_ = input_.subspan(1);
    return byte;
  }

  template <class Integer>
  Integer Next() {
    std::make_unsigned_t<Integer> bits = 0;
    for (std::size_t i = 0; i < sizeof(Integer); ++i) {
      bits = static_cast<std::make_unsigned_t<Integer>>(bits << 8 | Byte());
    }
    return static_cast<Integer>(bits);
  }

  int Below(int count) { return Byte() % count; }
  bool Bool() { return (Byte() & 1) != 0; }
  std::int32_t Int32() { return Next<std::int32_t>(); }

  double Double() {
    double value;
    switch (Below(3)) {
      case 0:
        value = std::bit_cast<double>(Next<std::uint64_t>());
        break;
      case 1:
        value = kEdgeDoubles[Byte() % std::size(kEdgeDoubles)];
        break;
      default:
        value = Int32() / 8.0;  // short decimal forms
        break;
    }
    if (std::isfinite(value)) {
      char text[kMaxJsonDoubleLength];
      Require(std::string_view(text, FormatJsonDouble(value, text)) == OracleJsonDouble(value),
              "a double is not written as the oracle writes it");
    } else {
      finite_ = false;
    }
    return value;
  }

  // Null, or up to 64 of the next bytes as they stand, well-formed UTF-8 or not.
  std::optional<std::string> Text() {
    if (Bool()) return std::nullopt;
    const std::size_t length = std::min<std::size_t>(Byte() % 65, input_.size());
    std::string text(reinterpret_cast<const char*>(input_.data()), length);
    input_ = input_.subspan(length);
    return text;
  }

  bool AllFinite() const { return finite_; }

  ClientGameStateUpdate Snapshot() {
    ClientGameStateUpdate snapshot;
    for (int n = Below(5); n > 0; --n) {
      ClientTrainState& train = snapshot.Trains.emplace_back();
      train.Id = Int32();
      train.X = Double();
      train.Y = Double();
    }
    for (int n = Below(5); n > 0; --n) {
      ClientSwitchState& item = snapshot.Switches.emplace_back();
      item.Id = Int32();
      item.IsSwitched = Bool();
      item.X = Double();
      item.Y = Double();
    }
    snapshot.IsCriticalFailure = Bool();
    return snapshot;
  }

 private:
  std::span<const std::uint8_t> input_;
  bool finite_ = true;
};

// The records an input can build, by its first byte modulo their number.
constexpr const char* kRecords[] = {"AuthPacket", "AuthResponsePacket", "SetSwitchPacket",
                                    "FlagPacket", "ClientGameStateUpdate"};
[[maybe_unused]] const bool kRecordsDeclared =
    ExpectKinds({kRecords[0], kRecords[1], kRecords[2], kRecords[3], kRecords[4]});

bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A text read back: well-formed UTF-8 exactly, anything else as some
// well-formed text (which the second round then keeps).
bool SameText(const std::optional<std::string>& sent, const std::optional<std::string>& read) {
  if (sent.has_value() != read.has_value()) return false;
  if (!sent) return true;
  return IsValidUtf8(*read) && (*sent == *read || !IsValidUtf8(*sent));
}

bool Same(const AuthPacket& a, const AuthPacket& b) {
  return SameText(a.Username, b.Username) && SameText(a.Password, b.Password);
}
bool Same(const AuthResponsePacket& a, const AuthResponsePacket& b) {
  return SameText(a.Ticket, b.Ticket) && SameText(a.Message, b.Message);
}
bool Same(const SetSwitchPacket& a, const SetSwitchPacket& b) {
  return a.SwitchId == b.SwitchId && a.TargetSwitched == b.TargetSwitched;
}
bool Same(const FlagPacket& a, const FlagPacket& b) {
  return SameText(a.Message, b.Message) && SameText(a.Flag, b.Flag);
}
bool Same(const ClientTrainState& a, const ClientTrainState& b) {
  return a.Id == b.Id && SameBits(a.X, b.X) && SameBits(a.Y, b.Y);
}
bool Same(const ClientSwitchState& a, const ClientSwitchState& b) {
  return a.Id == b.Id && a.IsSwitched == b.IsSwitched && SameBits(a.X, b.X) && SameBits(a.Y, b.Y);
}
template <class Item>
bool Same(const std::vector<Item>& a, const std::vector<Item>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i])) return false;
  }
  return true;
}
bool Same(const ClientGameStateUpdate& a, const ClientGameStateUpdate& b) {
  return Same(a.Trains, b.Trains) && Same(a.Switches, b.Switches) &&
         a.IsCriticalFailure == b.IsCriticalFailure;
}

// Frames `record` as an envelope of `type` and reads it back.
template <class Record>
void RoundTrip(PacketType type, const Record& record, bool writable) {
  std::string frame;
  try {
    frame = EncodeFrame(type, record);
  } catch (const EncodeError&) {
    Require(!writable, "a record of finite doubles failed to encode");
    return;
  }
  Require(writable, "a NaN or infinite double was written");
  Require(EncodeFrame(Packet::Create(type, record)) == frame,
          "the frame written in one pass differs from the envelope's");
  for (char c : frame) Require(static_cast<unsigned char>(c) < 0x80, "a frame byte is not ASCII");
  Require(frame.find('\n') == frame.size() - 1, "a frame does not end at its only line feed");

  const std::optional<Packet> packet =
      DecodePacket(std::string_view(frame).substr(0, frame.size() - 1));
  Require(packet && packet->Type == type, "the envelope did not come back");
  const std::optional<Record> read = packet->GetData<Record>();
  Require(read.has_value(), "the record did not come back");
  Require(Same(record, *read), "the record changed in a round trip");
  Require(EncodeFrame(type, *read) == frame, "the frame changed in a second round");
}

}  // namespace
}  // namespace keldane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldane;
  using namespace keldane::fuzz;
  Maker make(std::span(data, size));
  const int record = make.Below(static_cast<int>(std::size(kRecords)));
  Reached(kRecords[record]);
  switch (record) {
    case 0:
      RoundTrip(PacketType::Auth, AuthPacket{make.Text(), make.Text()}, true);
      break;
    case 1:
      RoundTrip(PacketType::AuthResponse, AuthResponsePacket{make.Text(), make.Text()}, true);
      break;
    case 2:
      RoundTrip(PacketType::SetSwitch, SetSwitchPacket{make.Int32(), make.Bool()}, true);
      break;
    case 3:
      RoundTrip(PacketType::Flag, FlagPacket{make.Text(), make.Text()}, true);
      break;
    default: {
      const ClientGameStateUpdate snapshot = make.Snapshot();
      RoundTrip(PacketType::StateUpdate, snapshot, make.AllFinite());
      break;
    }
  }
  return 0;
}
