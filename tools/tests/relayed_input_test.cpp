#include "relayed_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldane::client {
namespace {

using Opening = RelayedInput::Opening;

constexpr const char* kLogin =
    R"({"Type":1,"Payload":"{\"Username\":\"operator\",\"Password\":\"s3cr3t-t0k3n\"}"})";

struct RelayCase {
  const char* name;
  bool logged_in;
  std::vector<std::string> pieces;  // added one after the other
  Opening start;
  int snapshot_requests;
  bool at_line_start;
};

class RelayedInputTest : public ::testing::TestWithParam<RelayCase> {};

TEST_P(RelayedInputTest, ReadsTheInputAsTheServerDoes) {
  RelayedInput input(GetParam().logged_in);
  for (const std::string& piece : GetParam().pieces) input.Add(piece);
  EXPECT_EQ(input.Start(), GetParam().start);
  EXPECT_EQ(input.SnapshotRequests(), GetParam().snapshot_requests);
  EXPECT_EQ(input.AtLineStart(), GetParam().at_line_start);
}

const std::string kLongLine(LineReader::kMaxLineBytes + 1, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayedInputTest,
    ::testing::Values(
        RelayCase{"NothingYet", true, {}, Opening::Login, 0, true},
        RelayCase{"RequestsAfterTheClientsLogin",
                  true,
                  {"{\"Type\":4}\n{\"Type\":3}\n{\"Type\":4,\"Payload\":\"{}\"}\r\n"},
                  Opening::Login,
                  2,
                  true},
        // A request split across reads, CR LF split between them, and a
        // last line without its end.
        RelayCase{
            "SplitLines", true, {"{\"Ty", "pe\":4}\r", "\n{\"Type\":4}"}, Opening::Login, 1, false},
        RelayCase{
            "ALoneCarriageReturnEndsALine", true, {"{\"Type\":4}\r"}, Opening::Login, 1, true},
        // After the client's login a byte-order mark is a character of the
        // line, as on the server, and the line is not an envelope.
        RelayCase{"NoByteOrderMarkPastTheStart",
                  true,
                  {"\xEF\xBB\xBF{\"Type\":4}\n"},
                  Opening::Login,
                  0,
                  true},
        RelayCase{"NullAndOtherTypesAskForNothing",
                  true,
                  {"null\n{\"Type\":2}\n{\"Type\":1}\n"},
                  Opening::Login,
                  0,
                  true},
        RelayCase{"TheInputsOwnLogin",
                  false,
                  {std::string(kLogin) + "\n{\"Type\":4}\n"},
                  Opening::Login,
                  1,
                  true},
        // The mark chooses the encoding at the start of the connection.
        RelayCase{"TheInputsLoginAfterAByteOrderMark",
                  false,
                  {"\xEF\xBB\xBF" + std::string(kLogin) + "\n"},
                  Opening::Login,
                  0,
                  true},
        RelayCase{"AFirstLineThatIsNoLogin", false, {"{\"Type\":4}\n"}, Opening::Other, 0, true},
        RelayCase{"AnEmptyFirstLine", false, {"\n"}, Opening::Other, 0, true},
        RelayCase{"NoWholeLineYet", false, {"{\"Type\":1"}, Opening::Undecided, 0, false},
        // Past the cap the server reads nothing more; the line is read in
        // chunks as the server reads it.
        RelayCase{"ATooLongFirstLine", false, {kLongLine + "\n"}, Opening::Other, 0, true},
        RelayCase{"NothingCountsPastATooLongLine",
                  true,
                  {"{\"Type\":4}\n", kLongLine, "\n{\"Type\":4}\n"},
                  Opening::Login,
                  1,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldane::client
