/*
 * Turns broken expectations into an abort with a message, which the fuzz targets rely on to stop
 * at the offending input. Error texts are judged by their shape: digits are collapsed and the
 * result is looked up in a set built once. Kinds of input live in one process-wide map, filled by
 * ExpectKinds, marked by Reached and read by KindsNotReached, so declarations must come before the
 * first input runs. The two JSON readers are compared member by member, with the full reader as
 * the reference.
 */
#include "fuzz_checks.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "json/decode_error.h"
#include "json/flat_json.h"
#include "json/json_reader.h"

namespace keldane::fuzz {
namespace {

// Every decoding-error text, with each run of digits written as `#`.
std::set<std::string, std::less<>> SafeErrorTexts() {
  std::set<std::string, std::less<>> texts = {
      "line longer than # bytes",
      "malformed JSON at byte #",
      "JSON nesting deeper than # levels",
      "expected a JSON object",
  };
  const char* names[] = {"Type",    "Payload",    "Username",       "Password", "Ticket",
                         "Message", "SwitchId",   "TargetSwitched", "Id",       "X",
                         "Y",       "IsSwitched", "Trains",         "Switches", "IsCriticalFailure",
                         "Flag"};
  const char* expectations[] = {"a #-bit integer",  "true or false",
                                "a number",         "within the range of a double",
                                "a string or null", "text without lone surrogates",
                                "an array or null", "an array of JSON objects"};
  // Pairs every name with every expectation, 16 names giving 144 texts, so a pairing that no real
  // property produces passes as well.
  for (const char* name : names) {
    texts.insert(std::string("required property ") + name + " is missing");
    for (const char* expected : expectations) {
      texts.insert(std::string("property ") + name + " must be " + expected);
    }
  }
  return texts;
}

// Each declared kind of input, and whether an input has reached it.
std::map<std::string, bool, std::less<>>& Kinds() {
  // Constructed on the first call, so a target's static initializer can declare kinds whatever
  // order the files are initialized in.
  static std::map<std::string, bool, std::less<>> kinds;
  return kinds;
}

}  // namespace

void Require(bool condition, const char* what) {
  // Aborting instead of throwing keeps a failed check out of reach of the targets' catch blocks.
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      // A stray continuation byte, the overlong leads C0 and C1, and F5 and above end here.
      return false;
    }
    // A character cut off by the end of the text is malformed; i is below the size here, so the
    // subtraction cannot wrap.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      // Only the second byte has a narrowed range: E0 80 80 fails because 80 is below A0, and ED
      // A0 80 because A0 is above 9F.
      if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

void RequireSafeDecodeErrorText(std::string_view message) {
  static const std::set<std::string, std::less<>> kSafe = SafeErrorTexts();
  std::string shape;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(message[i]))) {
      // "malformed JSON at byte 17" becomes "malformed JSON at byte #". The inner loop stops on
      // the run's last digit, and the outer increment steps past it.
      shape += '#';
      while (i + 1 < message.size() && std::isdigit(static_cast<unsigned char>(message[i + 1]))) {
        ++i;
      }
    } else {
      shape += message[i];
    }
  }
  if (kSafe.contains(shape)) return;
  std::fprintf(stderr, "unexpected decoding-error text: %.*s\n", static_cast<int>(message.size()),
               message.data());
  std::abort();
}

bool ExpectKinds(std::initializer_list<const char*> kinds) {
  // emplace leaves an existing entry alone, so declaring a kind again does not clear its mark.
  for (const char* kind : kinds) Kinds().emplace(kind, false);
  return true;
}

void Reached(const char* kind) {
  auto it = Kinds().find(std::string_view(kind));
  // Must come before the write below, since the end iterator cannot be dereferenced.
  Require(it != Kinds().end(), "an input reached a kind the target did not declare");
  it->second = true;
}

std::vector<std::string> KindsNotReached() {
  std::vector<std::string> missing;
  for (const auto& [kind, reached] : Kinds()) {
    if (!reached) missing.push_back(kind);
  }
  return missing;
}

void RequireFlatReadAsFull(std::string_view text) {
  FlatObject flat;
  // The check runs one way: a text the quick reader declines passes, whatever the full reader
  // would make of it.
  if (!ReadFlatObject(text, flat)) return;
  JsonValue full;
  try {
    full = ParseJson(text);
  } catch (const DecodeError&) {
    Require(false, "the quick reader took a text the full reader refuses");
  }
  // Equal counts also keep the indexing of full.members in the loop below within bounds.
  Require(full.kind == JsonValue::Kind::Object && full.members.size() == flat.size,
          "the quick reader saw other members than the full reader");
  for (std::size_t i = 0; i < flat.size; ++i) {
    const FlatMember& quick = flat.members[i];
    const JsonMember& member = full.members[i];
    Require(quick.name == member.name, "the quick reader read another name");
    const JsonValue& value = member.value;
    switch (quick.value.kind) {
      case FlatValue::Kind::Null:
        Require(value.kind == JsonValue::Kind::Null, "the quick reader read null for another kind");
        break;
      case FlatValue::Kind::Boolean:
        Require(value.kind == JsonValue::Kind::Boolean && value.boolean == quick.value.boolean,
                "the quick reader read another boolean");
        break;
      case FlatValue::Kind::Integer:
        Require(value.kind == JsonValue::Kind::Number && value.integer == quick.value.integer,
                "the quick reader read another integer");
        break;
      case FlatValue::Kind::String: {
        std::string quick_text;
        AppendFlatText(quick_text, quick.value);
        // A string the full reader marks unreadable fails even when the texts match, so the quick
        // reader must decline such strings.
        Require(
            value.kind == JsonValue::Kind::String && !value.unreadable && value.text == quick_text,
            "the quick reader read another string");
        break;
      }
    }
  }
}

}  // namespace keldane::fuzz
