#include "fuzz_checks.h"

#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "json/decode_error.h"
#include "json/json_reader.h"

namespace keldane::fuzz {
namespace {

// What a reader made of a text: "ok" and its events (one short text per
// value, name and bracket, in document order), or its fault.
struct JsonRead {
  std::string outcome = "ok";
  std::vector<std::string> events;
};

std::string IntegerEvent(std::int64_t value) { return "i" + std::to_string(value); }
std::string DoubleEvent(double value) {
  return "d" + std::to_string(std::bit_cast<std::uint64_t>(value));
}

constexpr std::string_view kMalformed = "malformed JSON at byte ";

// nlohmann's parser, told the reader's depth limit, as the oracle.
class OracleEvents {
 public:
  using Json = nlohmann::json;
  explicit OracleEvents(JsonRead& read) : read_(read) {}

  bool null() { return Add("n"); }
  bool boolean(bool value) { return Add(value ? "t" : "f"); }
  bool number_integer(Json::number_integer_t value) { return Add(IntegerEvent(value)); }
  bool number_unsigned(Json::number_unsigned_t value) {
    if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
      return Add(IntegerEvent(static_cast<std::int64_t>(value)));
    }
    return Add(DoubleEvent(static_cast<double>(value)));
  }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    return Add(DoubleEvent(value));
  }
  bool string(Json::string_t& value) { return Add("s" + value); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open("{"); }
  bool key(Json::string_t& name) { return Add("k" + name); }
  bool end_object() { return Close("}"); }
  bool start_array(std::size_t) { return Open("["); }
  bool end_array() { return Close("]"); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) {
    const std::string what = error.what();
    const bool reader_takes_it = error.id == 406 || what.find("surrogate") != std::string::npos;
    read_.outcome = reader_takes_it ? "skip" : std::string(kMalformed) + std::to_string(position);
    return false;
  }

 private:
  bool Add(std::string event) {
    read_.events.push_back(std::move(event));
    return true;
  }
  bool Open(const char* event) {
    if (++depth_ > kMaxJsonDepth) {
      read_.outcome = "JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    return Add(event);
  }
  bool Close(const char* event) {
    --depth_;
    return Add(event);
  }

  JsonRead& read_;
  int depth_ = 0;
};

// Whether `text` may hold a number of 290 or more decimal orders, as 1e999
// does. Where the reader meets one beyond a double, it counts it as one byte
// in the offset of a fault after it, as the server always has; the oracle
// counts its bytes.
bool MayHoldHugeNumber(std::string_view text) {
  std::size_t digits = 0;  // of the run of digits so far
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (++digits >= 290) return true;
      continue;
    }
    digits = 0;
    if (text[i] != 'e' && text[i] != 'E') continue;
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    long exponent = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && exponent < 290) {
      exponent = exponent * 10 + (text[j++] - '0');
    }
    if (exponent >= 290) return true;
  }
  return false;
}

JsonRead OracleRead(std::string_view text) {
  JsonRead read;
  // The reader refuses a byte-order mark and any NUL before it reads on.
  if (text.starts_with("\xEF\xBB\xBF")) {
    read.outcome = std::string(kMalformed) + "1";
  } else if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    read.outcome = std::string(kMalformed) + std::to_string(nul + 1);
  } else {
    OracleEvents events(read);
    nlohmann::json::sax_parse(text.begin(), text.end(), &events,
                              nlohmann::json::input_format_t::json, /*strict=*/true,
                              /*ignore_comments=*/false);
  }
  if (read.outcome != "ok") read.events.clear();
  return read;
}

void Walk(JsonReader& reader, const JsonScalar& value, std::vector<std::string>& events) {
  switch (value.kind) {
    case JsonKind::Null:
      events.emplace_back("n");
      break;
    case JsonKind::Boolean:
      events.emplace_back(value.boolean ? "t" : "f");
      break;
    case JsonKind::Number:
      events.push_back(value.integer ? IntegerEvent(*value.integer) : DoubleEvent(value.number));
      break;
    case JsonKind::String:
      events.push_back("s" + std::string(value.text));
      break;
    case JsonKind::Object:
      events.emplace_back("{");
      while (const std::optional<std::string_view> name = reader.NextMember()) {
        events.push_back("k" + std::string(*name));
        Walk(reader, reader.Value(), events);
      }
      events.emplace_back("}");
      break;
    case JsonKind::Array:
      events.emplace_back("[");
      while (reader.NextItem()) Walk(reader, reader.Value(), events);
      events.emplace_back("]");
      break;
  }
}

JsonRead ReaderRead(std::string_view text) {
  JsonRead read;
  try {
    JsonReader reader(text);
    Walk(reader, reader.Value(), read.events);
    reader.End();
  } catch (const DecodeError& error) {
    read.outcome = error.what();
    read.events.clear();
  }
  return read;
}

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

void RequireReadAsOracle(std::string_view text) {
  const JsonRead oracle = OracleRead(text);
  if (oracle.outcome == "skip") return;
  const JsonRead read = ReaderRead(text);
  if (read.outcome.starts_with(kMalformed) && oracle.outcome.starts_with(kMalformed) &&
      MayHoldHugeNumber(text)) {
    return;
  }
  if (read.outcome != oracle.outcome) {
    std::fprintf(stderr, "reader: %s, oracle: %s\n", read.outcome.c_str(), oracle.outcome.c_str());
    Require(false, "the reader and the oracle judge a text apart");
  }
  Require(read.events == oracle.events, "the reader and the oracle read a text apart");
}

}  // namespace keldane::fuzz
