#include "protocol/line_reader.h"

#include <array>
#include <string_view>
#include <utility>

#include "protocol/decode_error.h"
#include "text/unicode.h"

namespace keldane {
namespace {

[[noreturn]] void ThrowLineTooLong() {
  throw DecodeError("line longer than " + std::to_string(LineReader::kMaxLineBytes) + " bytes");
}

}  // namespace

void LineReader::Feed(std::span<const char> bytes) {
  if (failed_) return;
  unread_.append(bytes.data(), bytes.size());
}

void LineReader::EndOfInput() { end_of_input_ = true; }

std::optional<std::string> LineReader::NextLine() {
  if (failed_) ThrowLineTooLong();

  std::size_t position = 0;
  if (!encoding_) {
    const std::optional<ByteOrderMark> mark = DetectByteOrderMark(unread_, end_of_input_);
    if (!mark) return std::nullopt;
    encoding_ = mark->encoding;
    position = mark->length;
  }

  std::optional<std::string> result;
  const std::string_view unread = unread_;
  while (!result && position < unread.size()) {
    const DecodedCharacter decoded =
        DecodeCharacter(*encoding_, unread.substr(position), end_of_input_);
    if (decoded.length == 0) break;  // the rest of a character is still to come
    position += decoded.length;

    const char32_t c = decoded.code_point;
    const bool completes_crlf = after_carriage_return_ && c == U'\n';
    after_carriage_return_ = c == U'\r';
    if (completes_crlf) continue;
    if (c == U'\n' || c == U'\r') {
      result = std::exchange(line_, {});
    } else {
      AppendUtf8(line_, c);
      if (line_.size() > kMaxLineBytes) {
        failed_ = true;
        std::string().swap(unread_);
        std::string().swap(line_);
        ThrowLineTooLong();
      }
    }
  }
  unread_.erase(0, position);

  if (!result && end_of_input_ && unread_.empty() && !line_.empty()) {
    result = std::exchange(line_, {});
  }
  return result;
}

bool LineReader::AtEnd() const { return end_of_input_ && unread_.empty() && line_.empty(); }

std::size_t LineReader::BufferedBytes() const { return unread_.size() + line_.size(); }

std::optional<std::string> ReadLine(LineReader& reader,
                                    const std::function<std::size_t(std::span<char>)>& read) {
  std::array<char, LineReader::kChunkSize> chunk;
  while (true) {
    if (std::optional<std::string> line = reader.NextLine()) return line;
    if (reader.AtEnd()) return std::nullopt;
    const std::size_t count = read(chunk);
    if (count == 0) {
      reader.EndOfInput();
    } else {
      reader.Feed(std::span<const char>(chunk.data(), count));
    }
  }
}

}  // namespace keldane
