// The live map in a real terminal: tmux runs keldane-client against the real
// server, send-keys types, capture-pane reads the screen, which is compared
// with what DrawMap draws for the same level.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "loopback.h"
#include "map_drawing.h"
#include "test_certificates.h"
#include "test_client.h"
#include "test_server.h"
#include "text/unicode.h"
#include "tls_line_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

using client::Canvas;
using client::DrawMap;
using client::Frame;
using client::MapView;
using Screen = std::vector<std::u32string>;

bool HaveTmux() { return RunProcess("tmux", {"-V"}, std::nullopt).Status == 0; }

std::u32string Decode(std::string_view utf8) {
  std::u32string text;
  while (!utf8.empty()) {
    const DecodedCharacter decoded = DecodeUtf8Character(utf8, /*at_end=*/true);
    text += decoded.code_point;
    utf8.remove_prefix(decoded.length);
  }
  return text;
}

// A tmux server of its own, in a folder of its own, with one window that runs
// `command` in a terminal of the given size. Gone with the object.
class TmuxTerminal {
 public:
  TmuxTerminal(const std::string& folder, const std::string& command, int width, int height)
      : folder_(folder) {
    const ProcessResult started =
        Tmux({"new-session", "-d", "-s", "map", "-x", std::to_string(width), "-y",
              std::to_string(height), command});
    if (started.Status != 0) throw std::runtime_error("tmux did not start: " + started.Err);
  }
  ~TmuxTerminal() { Tmux({"kill-server"}); }

  // The visible rows, each as its characters without trailing blanks.
  Screen Capture() {
    Screen rows;
    std::istringstream lines(Tmux({"capture-pane", "-p", "-t", "map"}).Out);
    for (std::string line; std::getline(lines, line);) rows.push_back(Decode(line));
    return rows;
  }

  // Types `text` as it is.
  void Type(const std::string& text) { Tmux({"send-keys", "-t", "map", "-l", "--", text}); }
  // Presses a key by its tmux name, e.g. C-c.
  void Press(const std::string& key) { Tmux({"send-keys", "-t", "map", key}); }
  void Resize(int width, int height) {
    Tmux({"resize-window", "-t", "map", "-x", std::to_string(width), "-y", std::to_string(height)});
  }

  // Captures the screen until `check` finds nothing wrong with it (an empty
  // text) or the patience runs out; returns what was wrong the last time.
  std::string WaitUntil(const std::function<std::string(const Screen&)>& check) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string wrong;
    do {
      wrong = check(Capture());
      if (wrong.empty()) return wrong;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return wrong;
  }

 private:
  ProcessResult Tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-u", "-L", "keldane", "-f", "/dev/null"});
    return RunProcess("tmux", arguments, {{{"LANG", "C.UTF-8"}, {"TMUX_TMPDIR", folder_}}});
  }

  std::string folder_;
};

std::string Show(const Screen& screen) {
  std::string text;
  for (const std::u32string& row : screen) {
    for (char32_t c : row) AppendUtf8(text, c);
    text += "\n";
  }
  return text;
}

// What is wrong with `screen` as a drawing of `expected`, whose trains were
// left out: the status line must name a running session and a snapshot,
// every other cell must be as expected, except that trains A and B, each
// once, may stand in for a cell of the map. Empty when nothing is.
std::string CompareWithMap(const Screen& screen, const Frame& expected) {
  if (static_cast<int>(screen.size()) != expected.Height()) {
    return "the screen has " + std::to_string(screen.size()) + " rows:\n" + Show(screen);
  }
  const std::string status = Show({screen[0]});
  if (!status.starts_with(" Keldane  running  snapshot ")) return "status line: " + status;
  int letters = 0;
  for (int row = 1; row < expected.Height(); ++row) {
    std::u32string got = screen[static_cast<std::size_t>(row)];
    got.resize(static_cast<std::size_t>(expected.Width()), U' ');
    for (int column = 0; column < expected.Width(); ++column) {
      const char32_t cell = got[static_cast<std::size_t>(column)];
      if (cell == expected.At(column, row).Glyph) continue;
      if ((cell == U'A' || cell == U'B') && row < expected.Height() - 2) {
        ++letters;
        continue;
      }
      return "row " + std::to_string(row) + " column " + std::to_string(column) + ":\n" +
             Show(screen) + "expected:\n" + client::FrameText(expected);
    }
  }
  return letters == 2 ? "" : "not both trains once:\n" + Show(screen);
}

// A server, a tmux terminal of 100 x 30 with the live map in it, and a
// folder for the terminal's settings before and after the map.
class MapTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
    char folder[] = "/tmp/keldane-map-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    server_.emplace(TestEnvironment(port_, {{"TICK_RATE", "100"}, {"SWITCH_DELAY", "20"}}), port_);
    // The shell traps Ctrl-C, so that it lives on to report how the map ended.
    const std::string command =
        "trap : INT; stty -g > " + folder_ + "/before; env LANG=C.UTF-8 ACCESS_USER=" + kTestUser +
        " ACCESS_TOKEN=" + kTestToken + " " + KELDANE_CLIENT_PATH + " --port " +
        std::to_string(port_) + " map; echo exit=$?; stty -g > " + folder_ + "/after; sleep 60";
    terminal_.emplace(folder_, command, 100, 30);
  }

  void TearDown() override {
    terminal_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // The map of the level as the server has it, without trains, and with
  // whatever `adjust` changes.
  Frame ExpectedMap(int width, int height, const std::function<void(MapView&)>& adjust = {}) {
    TestClient client(port_);
    client.Login();
    MapView view;
    view.Snapshot = client.Snapshot();
    view.Snapshot->Trains.clear();
    if (adjust) adjust(view);
    return DrawMap(view, Canvas{width, height, /*Unicode=*/true});
  }

  // Waits for the map to end with `status`; then the screen is the shell's
  // again and the terminal's settings are as they were.
  void ExpectTerminalRestored(const std::string& status) {
    EXPECT_EQ(terminal_->WaitUntil([&](const Screen& screen) {
      const std::string text = Show(screen);
      if (text.find("Keldane") != std::string::npos) return "the map is still shown:\n" + text;
      return text.find("exit=" + status + "\n") == std::string::npos
                 ? "no exit=" + status + ":\n" + text
                 : std::string();
    }),
              "");
    std::string before, after;
    EXPECT_EQ(terminal_->WaitUntil([&](const Screen&) {
      std::ifstream before_file(folder_ + "/before"), after_file(folder_ + "/after");
      std::getline(before_file, before);
      std::getline(after_file, after);
      return after.empty() ? std::string("no settings after the map") : std::string();
    }),
              "");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(after, before);
  }

  std::uint16_t port_ = FreeLoopbackPort();
  std::optional<TestServer> server_;
  std::string folder_;
  std::optional<TmuxTerminal> terminal_;
};

TEST_F(MapTerminalTest, DrawsTheMapFollowsKeysAndResizesAndRestoresTheTerminalOnQ) {
  const Frame expected = ExpectedMap(100, 30);
  EXPECT_EQ(terminal_->WaitUntil([&](const Screen& s) { return CompareWithMap(s, expected); }), "");

  // The change to switch -3 shows; the one to switch 1, which train A's
  // circle makes the interlocking refuse, does not, and the map says so.
  const auto shows = [&](const std::string& line) {
    return terminal_->WaitUntil([&](const Screen& screen) {
      const std::string text = Show(screen);
      return text.find(line) == std::string::npos ? "no '" + line + "' in:\n" + text : "";
    });
  };
  terminal_->Type("-3 ");
  EXPECT_EQ(shows(" switch -3 DIVERGING  -  switch -3 is DIVERGING now\n"), "");
  terminal_->Type("1 ");
  const std::string refused =
      "switch 1 still STRAIGHT: refused or still pending; the server log says which";
  EXPECT_EQ(shows(" switch 1 STRAIGHT  -  " + refused + "\n"), "");

  const auto after_keys = [&](MapView& view) {
    for (auto& item : view.Snapshot->Switches) item.IsSwitched = item.Id == -3;
    view.Selected = 1;
    view.Notice = refused;
  };
  terminal_->Resize(80, 24);
  const Frame smaller = ExpectedMap(80, 24, after_keys);
  EXPECT_EQ(terminal_->WaitUntil([&](const Screen& s) { return CompareWithMap(s, smaller); }), "");

  // On a small terminal the map gives way: labels stay whole, the notice
  // takes its line alone and the keys line is a shorter form of itself.
  terminal_->Resize(60, 12);
  const Frame smallest = ExpectedMap(60, 12, after_keys);
  EXPECT_EQ(terminal_->WaitUntil([&](const Screen& s) { return CompareWithMap(s, smallest); }), "");

  terminal_->Type("q");
  ExpectTerminalRestored("0");
}

TEST_F(MapTerminalTest, CtrlCEndsTheMapAndRestoresTheTerminal) {
  const Frame expected = ExpectedMap(100, 30);
  ASSERT_EQ(terminal_->WaitUntil([&](const Screen& s) { return CompareWithMap(s, expected); }), "");
  terminal_->Press("C-c");
  ExpectTerminalRestored("130");
}

TEST(MapTerminalOverTls, KeepsTakingSnapshotsUntilQ) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
  TestCertificates certificates;
  LoopbackServer server(TlsLineService(certificates.CertFile(), certificates.KeyFile()));
  const std::string command =
      "env LANG=C.UTF-8 ACCESS_USER=" + std::string(kTestUser) + " ACCESS_TOKEN=" + kTestToken +
      " " + KELDANE_CLIENT_PATH + " --port " + std::to_string(server.Port()) +
      " --timeout 60 --tls --ca " + certificates.CaFile() + " map; echo exit=$?; sleep 60";
  TmuxTerminal terminal(certificates.Folder(), command, 100, 30);  // gone before the folder
  // Each snapshot's frame is bigger than one read: unless the map takes what
  // OpenSSL holds as well as what the socket shows, it waits for the rest of
  // the first until the time-out, longer than the patience, and asks again.
  EXPECT_EQ(terminal.WaitUntil([](const Screen& screen) {
    const std::string text = Show(screen);
    return text.find(" Keldane  running  snapshot 5 at ") == std::string::npos
               ? "no fifth snapshot:\n" + text
               : "";
  }),
            "");
  terminal.Type("q");
  EXPECT_EQ(terminal.WaitUntil([](const Screen& screen) {
    const std::string text = Show(screen);
    return text.find("exit=0\n") == std::string::npos ? "no exit=0:\n" + text : "";
  }),
            "");
}

}  // namespace
}  // namespace keldane::testing
