/*
 * Turns chunks of bytes into lines of UTF-8 text. Feed collects raw bytes in unread_; NextLine
 * settles the encoding once, from the byte-order mark, then decodes into line_ until a CR, an LF
 * or a CR LF pair ends the line. An unfinished line and the note of a preceding CR outlast the
 * call, so chunks may be split anywhere. ReadLine drives this from a blocking or other read
 * function.
 */
#include "protocol/line_reader.h"

#include <array>
#include <string_view>
#include <utility>

#include "json/decode_error.h"
#include "text/unicode.h"

namespace keldane {
namespace {

[[noreturn]] void ThrowLineTooLong() {
  throw DecodeError("line longer than " + std::to_string(LineReader::kMaxLineBytes) + " bytes");
}

// How many bytes at the front of `bytes` are ASCII other than CR and LF: in
// UTF-8 each is its own character, copied as it stands.
std::size_t PlainAsciiRun(std::string_view bytes) {
  std::size_t length = 0;
  while (length < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[length]);
    if (byte >= 0x80 || byte == '\r' || byte == '\n') break;
    ++length;
  }
  return length;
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
    if (*encoding_ == TextEncoding::Utf8) {
      if (const std::size_t run = PlainAsciiRun(unread.substr(position)); run > 0) {
        position += run;
        // Needed because this path bypasses the decoder: in "a\rb\n" the LF would otherwise pass
        // for the second half of a CR LF, and the line "b" would not end.
        after_carriage_return_ = false;
        line_.append(unread.substr(position - run, run));
        GuardLength();
        continue;
      }
    }
    const DecodedCharacter decoded =
        DecodeCharacter(*encoding_, unread.substr(position), end_of_input_);
    if (decoded.length == 0) break;  // the rest of a character is still to come
    position += decoded.length;

    const char32_t c = decoded.code_point;
    // A CR ends its line at once, without waiting to see whether an LF follows. The LF is dropped
    // here, even if it comes in a later call.
    const bool completes_crlf = after_carriage_return_ && c == U'\n';
    after_carriage_return_ = c == U'\r';
    if (completes_crlf) continue;
    if (c == U'\n' || c == U'\r') {
      result = std::exchange(line_, {});
    } else {
      AppendUtf8(line_, c);
      GuardLength();
    }
  }
  unread_.erase(0, position);
  // Between reads a connection holds nothing: give back what a chunk took.
  if (unread_.empty()) std::string().swap(unread_);

  // Input may end without a line break. After a final break line_ is empty, so "a\n" gives one
  // line, not two.
  if (!result && end_of_input_ && unread_.empty() && !line_.empty()) {
    result = std::exchange(line_, {});
  }
  return result;
}

void LineReader::GuardLength() {
  if (line_.size() <= kMaxLineBytes) return;
  // The failure is lasting: both buffers are freed, Feed ignores further bytes and NextLine throws
  // again on each call.
  failed_ = true;
  std::string().swap(unread_);
  std::string().swap(line_);
  ThrowLineTooLong();
}

bool LineReader::AtEnd() const { return end_of_input_ && unread_.empty() && line_.empty(); }

std::size_t LineReader::BufferedBytes() const { return unread_.size() + line_.size(); }

std::optional<std::string> ReadLine(LineReader& reader,
                                    const std::function<std::size_t(std::span<char>)>& read) {
  std::array<char, LineReader::kChunkSize> chunk;
  while (true) {
    // Lines already buffered are handed out before another read, which might wait. Bytes beyond
    // the line stay in `reader`, so the next call must use the same one.
    if (std::optional<std::string> line = reader.NextLine()) return line;
    if (reader.AtEnd()) return std::nullopt;
    const std::size_t count = read(chunk);
    if (count == 0) {
      // A count of 0 means the end of input; the loop then runs again to fetch an unterminated
      // last line.
      reader.EndOfInput();
    } else {
      reader.Feed(std::span<const char>(chunk.data(), count));
    }
  }
}

}  // namespace keldane
