/*
 * Checks that LineReader turns a byte stream into decoded UTF-8 lines, whatever the encoding mark,
 * line terminator or chunking, and that it caps the length of a line. Callers feed bytes, take
 * lines until none is ready, and finally mark the end of input, which releases an unterminated
 * last line. LinesOf plays that sequence for the table of inputs and the cap tests. The last test
 * runs ReadLine, which does the feeding itself from a read function.
 */
#include "protocol/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/decode_error.h"

namespace keldane {
namespace {

using namespace std::string_literals;

// Feeds `chunks` one by one, taking every line after each, then ends the
// input and takes the rest. Returns the lines in order.
std::vector<std::string> LinesOf(const std::vector<std::string>& chunks) {
  LineReader reader;
  std::vector<std::string> lines;
  // Empties the reader after every chunk, so a line that comes out too early or in the wrong form
  // shows up.
  auto drain = [&] {
    while (std::optional<std::string> line = reader.NextLine()) lines.push_back(*line);
  };
  for (const std::string& chunk : chunks) {
    reader.Feed(chunk);
    drain();
  }
  // Must come before the last drain: a final line without terminator is held back until the reader
  // knows that no more bytes follow.
  reader.EndOfInput();
  drain();
  EXPECT_TRUE(reader.AtEnd());
  return lines;
}

std::vector<std::string> ByteChunks(const std::string& input) {
  std::vector<std::string> chunks;
  // The count of one makes a one-character string of any byte, NUL included.
  for (char c : input) chunks.emplace_back(1, c);
  return chunks;
}

struct LinesCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

class LineReaderTest : public ::testing::TestWithParam<LinesCase> {};

// Every case is read whole, in one-byte chunks, and split in two at every
// position, so each terminator, mark and multi-byte character also meets a
// chunk boundary.
TEST_P(LineReaderTest, DeliversTheSameLinesWhateverTheChunking) {
  const LinesCase& c = GetParam();
  EXPECT_EQ(LinesOf({c.input}), c.lines) << "whole";
  EXPECT_EQ(LinesOf(ByteChunks(c.input)), c.lines) << "byte by byte";
  // Starts at 1, since a split at 0 is the whole input again.
  for (std::size_t split = 1; split < c.input.size(); ++split) {
    EXPECT_EQ(LinesOf({c.input.substr(0, split), c.input.substr(split)}), c.lines)
        << "split at " << split;
  }
}

// The s suffix keeps the NUL bytes of the UTF-16 and UTF-32 rows, where a plain literal would end.
// In "CrThenCrLf" the first CR ends "a" and the CR LF ends an empty line. In "MalformedUtf8" a
// cut-off sequence such as E2 82 gives one U+FFFD, and the "(" after C3 is kept. FF FE begins both
// the UTF-16 and the UTF-32 little-endian mark, so the reader must see what follows: two NULs mean
// UTF-32, while 00 01 in the last row is the character U+0100.
INSTANTIATE_TEST_SUITE_P(
    Inputs, LineReaderTest,
    ::testing::Values(
        LinesCase{"LoginAndRequestTogether",
                  "{\"Type\":1,\"Payload\":\"{}\"}\n{\"Type\":4,\"Payload\":\"{}\"}\n",
                  {R"({"Type":1,"Payload":"{}"})", R"({"Type":4,"Payload":"{}"})"}},
        LinesCase{"EveryTerminator", "lf\ncrlf\r\ncr\rlast\n", {"lf", "crlf", "cr", "last"}},
        LinesCase{"EmptyLines", "\n\r\n\r\ra\n\n", {"", "", "", "", "a", ""}},
        LinesCase{"CrThenCrLf", "a\r\r\nb", {"a", "", "b"}},
        LinesCase{"FinalLineWithoutTerminator", "a\nlast", {"a", "last"}},
        LinesCase{"FinalTerminatorAddsNoLine", "a\r\n", {"a"}}, LinesCase{"NothingAtAll", "", {}},
        LinesCase{"Utf8Characters",
                  "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x82\n",
                  {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x82"}},
        LinesCase{
            "MalformedUtf8", "a\xFF\xC3(\xE2\x82\n\xF0\x9F", {"a\uFFFD\uFFFD(\uFFFD", "\uFFFD"}},
        LinesCase{"Utf8Mark", "\xEF\xBB\xBF{}\n", {"{}"}},
        LinesCase{"MarkOnlyAtTheStart",
                  "a\n\xEF\xBB\xBF"
                  "b\n",
                  {"a", "\uFEFFb"}},
        LinesCase{"CutOffUtf8Mark", "\xEF\xBB", {"\uFFFD"}},
        LinesCase{"Utf16LeMark", "\xFF\xFE{\0}\0\r\0\n\0\xE9\0"s, {"{}", "\xC3\xA9"}},
        LinesCase{"Utf16BeMark", "\xFE\xFF\0a\0\n\xD8\x3D\xDE\x82\0\r"s, {"a", "\xF0\x9F\x9A\x82"}},
        LinesCase{"Utf16LoneSurrogate", "\xFF\xFE\x3D\xD8\n\0"s, {"\uFFFD"}},
        LinesCase{"Utf16OddByteAtEnd",
                  "\xFF\xFE"
                  "a\0b"s,
                  {"a\uFFFD"}},
        LinesCase{
            "Utf32LeMark", "\xFF\xFE\0\0a\0\0\0\n\0\0\0\x82\xF6\x01\0"s, {"a", "\xF0\x9F\x9A\x82"}},
        LinesCase{"Utf32BeMark", "\0\0\xFE\xFF\0\0\0a\0\0\0\r\0\0\0\n"s, {"a"}},
        LinesCase{"Utf16LeMarkThenNul", "\xFF\xFE\0\x01"s, {"\xC4\x80"}}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return info.param.name; });

TEST(LineReaderTest, WaitsForMoreInputBeforeDeliveringAnUnterminatedLine) {
  LineReader reader;
  reader.Feed("{\"Type\":4"s);
  EXPECT_FALSE(reader.NextLine());
  EXPECT_FALSE(reader.AtEnd());
  reader.Feed("}\r"s);
  EXPECT_EQ(reader.NextLine(), R"({"Type":4})");  // a lone CR ends the line at once
  // The CR was the last byte so far, and an LF could still follow it. No empty line may come out
  // for that.
  EXPECT_FALSE(reader.NextLine());
  // Having nothing buffered is not the end; AtEnd turns true after EndOfInput.
  EXPECT_FALSE(reader.AtEnd());
  reader.EndOfInput();
  EXPECT_FALSE(reader.NextLine());
  EXPECT_TRUE(reader.AtEnd());
}

// The cap counts the decoded text in UTF-8 bytes.
class LineCapTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kCap = LineReader::kMaxLineBytes;

  // Feeds `input` in chunks of kChunkSize and returns the lines, or throws.
  static std::vector<std::string> Read(const std::string& input) {
    std::vector<std::string> chunks;
    // The last chunk may be shorter, as substr stops at the end of the input.
    for (std::size_t at = 0; at < input.size(); at += LineReader::kChunkSize) {
      chunks.push_back(input.substr(at, LineReader::kChunkSize));
    }
    return LinesOf(chunks);
  }
};

TEST_F(LineCapTest, AcceptsALineJustAtTheCap) {
  // The terminator does not count towards the cap.
  const std::vector<std::string> lines = Read(std::string(kCap, 'a') + "\nb\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), kCap);
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(Read(std::string(kCap, 'a')).size(), 1u);  // also when unterminated
}

TEST_F(LineCapTest, RejectsALineOneByteOverTheCap) {
  EXPECT_THROW(Read(std::string(kCap + 1, 'a') + "\n"), DecodeError);
  // These are kCap characters but kCap + 1 bytes, as the last one takes two, so the cap goes by
  // bytes.
  EXPECT_THROW(Read(std::string(kCap - 1, 'a') + "\xC3\xA9\n"), DecodeError);
  // Each malformed byte decodes to three bytes of U+FFFD.
  EXPECT_THROW(Read(std::string(kCap / 3 + 1, '\xFF') + "\n"), DecodeError);
}

TEST_F(LineCapTest, CountsDecodedTextNotWireBytes) {
  std::string utf16 = "\xFF\xFE";
  // Two wire bytes for each "a", so the input is twice the cap while the decoded line just reaches
  // it.
  for (std::size_t i = 0; i < kCap; ++i) utf16 += "a\0"s;
  const std::vector<std::string> lines = Read(utf16 + "\n\0"s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(kCap, 'a'));
}

TEST_F(LineCapTest, StaysBoundedAndKeepsFailingOnAnEndlessLine) {
  LineReader reader;
  const std::string chunk(LineReader::kChunkSize, 'x');
  std::size_t fed = 0;
  std::size_t most_held = 0;
  bool failed = false;
  // The 10 MiB limit ends the loop even if the reader never fails, and the check after it then
  // reports that.
  for (; fed < 10 * 1024 * 1024 && !failed; fed += chunk.size()) {
    reader.Feed(chunk);
    try {
      EXPECT_FALSE(reader.NextLine());
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), "line longer than 65536 bytes");
      failed = true;
    }
    // Measured after NextLine and also in the round that fails, so the peak includes the chunk
    // that broke the cap.
    most_held = std::max(most_held, reader.BufferedBytes());
  }
  EXPECT_TRUE(failed);
  // `fed` already includes the failing chunk, so the error must come with the first chunk that
  // passes the cap.
  EXPECT_LE(fed, kCap + LineReader::kChunkSize);
  EXPECT_LE(most_held, kCap + LineReader::kChunkSize);

  // The rest of the line is dropped as it comes, and the reader stays failed.
  for (int i = 0; i < 10 * 1024; ++i) reader.Feed(chunk);
  EXPECT_EQ(reader.BufferedBytes(), 0u);
  // A short, well-formed line after the long one must not revive the reader, and neither may the
  // end of input below.
  reader.Feed("\n{}\n"s);
  EXPECT_THROW(reader.NextLine(), DecodeError);
  reader.EndOfInput();
  EXPECT_THROW(reader.NextLine(), DecodeError);
}

// ReadLine over a scripted byte source that hands out its chunks in order.
TEST(ReadLineTest, KeepsBytesBufferedAfterTheLoginLine) {
  // The first chunk holds two whole lines and the start of a third, which ends in the second chunk
  // without a terminator.
  const std::vector<std::string> chunks = {"{\"Type\":1,\"Payload\":null}\r\n{\"Type\":4}\n{\"Ty",
                                           "pe\":3}"};
  std::size_t next = 0;
  std::size_t reads = 0;
  auto read = [&](std::span<char> buffer) -> std::size_t {
    ++reads;
    // ReadLine must offer a full chunk's room; the copy below relies on it, as it does not check
    // the size.
    EXPECT_EQ(buffer.size(), LineReader::kChunkSize);
    // Zero bytes stand for the end of input.
    if (next == chunks.size()) return 0;
    const std::string& chunk = chunks[next++];
    std::copy(chunk.begin(), chunk.end(), buffer.begin());
    return chunk.size();
  };

  LineReader reader;
  EXPECT_EQ(ReadLine(reader, read), R"({"Type":1,"Payload":null})");
  EXPECT_EQ(ReadLine(reader, read), R"({"Type":4})");
  EXPECT_EQ(reads, 1u);  // the second line came from the buffer
  // This line needs the second chunk and then the empty read, which shows that no terminator will
  // come.
  EXPECT_EQ(ReadLine(reader, read), R"({"Type":3})");
  EXPECT_FALSE(ReadLine(reader, read));
  EXPECT_TRUE(reader.AtEnd());
}

}  // namespace
}  // namespace keldane
