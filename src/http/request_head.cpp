#include "http/request_head.h"

#include <algorithm>

#include "text/comma_list.h"

namespace keldane {
namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A character of a token (RFC 9110 tchar): a header field's name.
constexpr bool IsTokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A visible ASCII character.
constexpr bool IsVisible(char c) { return c > ' ' && c < '\x7F'; }

// A character a field's value may hold: visible, blank or not ASCII.
constexpr bool IsValueCharacter(char c) {
  return IsVisible(c) || IsBlank(c) || static_cast<unsigned char>(c) >= 0x80;
}

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return Lower(x) == Lower(y); });
}

// What a browser's WebSocket upgrade takes, about.
constexpr std::size_t kTypicalHeadBytes = 1024;
constexpr std::size_t kTypicalFields = 16;

}  // namespace

RequestHead::RequestHead(std::size_t max_bytes, std::size_t max_fields)
    : max_bytes_(max_bytes), max_fields_(max_fields) {
  // Room for a browser's head at once: growing by steps would leave a trail
  // of freed blocks behind every request.
  buffer_.reserve(std::min(max_bytes_, kTypicalHeadBytes));
  fields_.reserve(std::min(max_fields_, kTypicalFields));
}

std::size_t RequestHead::Feed(std::span<const char> bytes) {
  std::size_t taken = 0;
  while (state_ == State::Reading && taken < bytes.size()) {
    const std::string_view rest(bytes.data() + taken, bytes.size() - taken);
    const std::size_t line_feed = rest.find('\n');
    const std::size_t size = line_feed == std::string_view::npos ? rest.size() : line_feed + 1;
    const std::size_t room = max_bytes_ - buffer_.size();
    if (size > room) {
      buffer_.append(rest.substr(0, room));
      taken += room;
      Fail(State::TooLarge, "the head is longer than allowed");
      break;
    }
    buffer_.append(rest.substr(0, size));
    taken += size;
    if (line_feed == std::string_view::npos) break;
    const std::size_t end = buffer_.size() - 1;  // the LF
    if (end == line_start_ || buffer_[end - 1] != '\r') {
      Fail(State::Invalid, "a line ends in LF without CR");
    } else {
      ParseLine({line_start_, end - 1 - line_start_});
      line_start_ = buffer_.size();
    }
  }
  return taken;
}

std::string_view RequestHead::Path() const {
  const std::string_view target = Target();
  return target.substr(0, target.find('?'));
}

std::optional<std::string_view> RequestHead::Header(std::string_view name) const {
  for (const Field& field : fields_) {
    if (EqualsIgnoringCase(View(field.name), name)) return View(field.value);
  }
  return std::nullopt;
}

std::size_t RequestHead::HeaderCount(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(fields_.begin(), fields_.end(),
                    [&](const Field& f) { return EqualsIgnoringCase(View(f.name), name); }));
}

bool RequestHead::HeaderHasToken(std::string_view name, std::string_view token) const {
  for (const Field& field : fields_) {
    if (!EqualsIgnoringCase(View(field.name), name)) continue;
    for (const std::string_view item : CommaListItems(View(field.value))) {
      if (EqualsIgnoringCase(item, token)) return true;
    }
  }
  return false;
}

void RequestHead::ParseLine(Piece line) {
  if (line.size == 0) {
    if (request_line_read_) {
      state_ = State::Complete;
    } else {
      Fail(State::Invalid, "the head begins with an empty line");
    }
  } else if (!request_line_read_) {
    ParseRequestLine(line);
    request_line_read_ = true;
  } else {
    ParseField(line);
  }
}

void RequestHead::ParseRequestLine(Piece line) {
  const std::string_view text = View(line);
  const std::size_t first_space = text.find(' ');
  const std::size_t second_space =
      first_space == std::string_view::npos ? first_space : text.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) {
    return Fail(State::Invalid, "the request line is not method, target and version");
  }
  const std::string_view method = text.substr(0, first_space);
  const std::string_view target = text.substr(first_space + 1, second_space - first_space - 1);
  const std::string_view version = text.substr(second_space + 1);
  if (method.empty() ||
      !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return Fail(State::Invalid, "the method is not upper-case letters");
  }
  if (!target.starts_with('/') || !std::all_of(target.begin(), target.end(), IsVisible)) {
    return Fail(State::Invalid, "the target is not a path");
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    return Fail(State::Invalid, "the version is not HTTP/1.0 or HTTP/1.1");
  }
  method_ = {line.offset, method.size()};
  target_ = {line.offset + first_space + 1, target.size()};
  version_ = {line.offset + second_space + 1, version.size()};
}

void RequestHead::ParseField(Piece line) {
  const std::string_view text = View(line);
  if (IsBlank(text.front())) {
    return Fail(State::Invalid, "a header line begins with a blank (a folded line)");
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return Fail(State::Invalid, "a header field has no colon");
  const std::string_view name = text.substr(0, colon);
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenCharacter)) {
    return Fail(State::Invalid, "a header field's name is not a token");
  }
  const std::string_view value = TrimBlanks(text.substr(colon + 1));
  if (!std::all_of(value.begin(), value.end(), IsValueCharacter)) {
    return Fail(State::Invalid, "a header field's value holds a control character");
  }
  if (fields_.size() == max_fields_) {
    return Fail(State::TooLarge, "the head has more header fields than allowed");
  }
  const std::size_t value_offset = static_cast<std::size_t>(value.data() - buffer_.data());
  fields_.push_back({{line.offset, name.size()}, {value_offset, value.size()}});
}

void RequestHead::Fail(State state, const char* problem) {
  state_ = state;
  problem_ = problem;
}

}  // namespace keldane
