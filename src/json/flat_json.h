#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldane {

// A quick reader for the small, flat objects that clients send on every
// request, such as {"Type":3,"Payload":"..."} and {"SwitchId":-3,
// "TargetSwitched":true}: it reads them without building a tree and without
// the full parser.
//
// It takes only a narrow, plainly valid form and gives up on anything else,
// leaving the text to ParseJson, which judges it by every reader rule and
// words every error. So what it accepts, the full reader accepts too and
// reads the same way, and no error text ever comes from here. The form: one
// object, white space around tokens, at most kMaxFlatMembers members, names
// of printable ASCII without escapes, and values that are null, true, false,
// an integer of at most 18 digits without fraction or exponent, or a string
// of printable ASCII and escapes other than of surrogates.
//
// Stateless; safe to call from any thread.

inline constexpr std::size_t kMaxFlatMembers = 8;

// One value of a flat object.
struct FlatValue {
  enum class Kind { Null, Boolean, Integer, String };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  // A string's content between its quotes, escapes unresolved; see AppendFlatText.
  std::string_view text;
};

// One member of a flat object, in document order (duplicates included).
struct FlatMember {
  std::string_view name;
  FlatValue value;
};

// The members of a flat object; views into the text that was read.
struct FlatObject {
  std::array<FlatMember, kMaxFlatMembers> members;
  std::size_t size = 0;

  const FlatMember* begin() const { return members.data(); }
  const FlatMember* end() const { return members.data() + size; }
};

// Reads `text` into `object` when it has the flat form; false otherwise, with
// `object` left in no particular state.
bool ReadFlatObject(std::string_view text, FlatObject& object);

// The value when it is an integer within the signed 32-bit range.
std::optional<std::int32_t> AsInt32(const FlatValue& value);

// Appends the UTF-8 text of a string value that ReadFlatObject read, escapes
// resolved.
void AppendFlatText(std::string& out, const FlatValue& value);

}  // namespace keldane
