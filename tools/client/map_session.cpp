// The live map's loop: polling snapshots, reading keys, redrawing.
#include "map_session.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstring>
#include <ctime>
#include <thread>

#include "map_keys.h"
#include "requests.h"
#include "terminal_screen.h"

namespace keldane::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval = 100ms;
constexpr char kEscape = '\x1b';

// Local wall-clock time with tenths of a second, e.g. "14:03:07.4".
std::string TimeOfDay() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof(text), "%H:%M:%S", &local);
  // strftime stops at whole seconds, so the tenths come from the same clock reading: 437 ms into
  // the second gives 437 / 100 = 4.
  const auto tenths =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000 /
      100;
  return std::string(text) + "." + std::to_string(tenths);
}

// One live map: the view, the snapshot requests in flight, and the server.
class LiveMap {
 public:
  LiveMap(ServerConnection& server, const std::string& session_id,
          std::chrono::milliseconds patience)
      : server_(server), patience_(patience) {
    view_.SessionId = session_id;
  }

  // Each pass sends a request if one is due, draws the view, then sleeps in poll until a key,
  // server data or the timeout. What TakePackets and TakeKeys change in the view is therefore seen
  // at the top of the next pass.
  ExitCode Run(TerminalScreen& screen, bool unicode) {
    // Due at once, so the first pass asks for a snapshot without waiting an interval.
    Clock::time_point next_poll = Clock::now();
    while (true) {
      if (!view_.Paused && !view_.Disconnected && Clock::now() >= next_poll) {
        // Polling keeps at most one request waiting, so a slow server is not sent a new one every
        // 100 ms. The deadline moves on regardless, or the timeout below would stay at its end and
        // the loop would spin.
        if (!waiting_since_) RequestSnapshot();
        next_poll = Clock::now() + kPollInterval;
      }
      if (waiting_since_ && Clock::now() - *waiting_since_ > patience_) {
        view_.Notice = "no snapshot from the server for a while";
        waiting_since_.reset();  // ask again at the next poll
      }
      const auto [width, height] = screen.Size();
      screen.Show(DrawMap(view_, Canvas{width, height, unicode}));

      std::array<pollfd, 2> waiting{{{STDIN_FILENO, POLLIN, 0}, {server_.Fd(), POLLIN, 0}}};
      // Once the server has closed, its descriptor would keep reporting ready and poll would
      // return at once each time, so only the keyboard is watched.
      const nfds_t count = view_.Disconnected ? 1 : 2;
      // With no polling to do, the loop still wakes once a second, which redraws at the terminal's
      // current size and lets an overdue request be noticed while paused.
      const auto timeout = view_.Paused || view_.Disconnected ? 1000ms : TimeLeft(next_poll);
      // Zero is the timeout and a negative result an error, such as a signal interrupting the
      // wait; both just start the next pass.
      if (poll(waiting.data(), count, static_cast<int>(timeout.count())) <= 0) continue;
      // Packets go before keys, so a close that arrives together with q is already recorded when
      // the exit code is chosen.
      if (count == 2 && waiting[1].revents != 0) TakePackets();
      if (waiting[0].revents != 0 && !TakeKeys()) {
        return view_.Disconnected ? ExitCode::kConnectionLost : ExitCode::kOk;
      }
    }
  }

 private:
  // The u key comes here directly, even while paused or with a request still waiting; the wait is
  // then timed from the newer request.
  void RequestSnapshot() {
    server_.Send(Packet::Create(PacketType::RequestUpdate, RequestUpdatePacket{}));
    waiting_since_ = Clock::now();
  }

  void TakePackets() {
    while (std::optional<Packet> packet = server_.NextPacket(0ms)) {
      if (packet->Type == PacketType::StateUpdate) {
        if (std::optional<ClientGameStateUpdate> snapshot =
                packet->GetData<ClientGameStateUpdate>()) {
          // The snapshot must be in the view first, because JudgeAskedSwitch reads it from there.
          RecordSnapshot(view_, std::move(*snapshot), TimeOfDay());
          JudgeAskedSwitch(view_, Clock::now());
          // Any readable snapshot ends the wait, whichever request it answers. An unreadable one
          // does not, and the request then runs out its patience.
          waiting_since_.reset();
        }
      } else if (packet->Type == PacketType::Flag) {
        view_.Flag = packet->GetData<FlagPacket>();
      }
    }
    // Asked only after the queued packets are taken, so a snapshot or flag received before the
    // close still reaches the view.
    if (server_.Closed()) {
      view_.Disconnected = true;
      view_.Notice = "the server closed the session; q quits";
    }
  }

  // Handles the keys that have come; false when the map should end.
  bool TakeKeys() {
    std::array<char, 64> keys;
    const ssize_t count = read(STDIN_FILENO, keys.data(), keys.size());
    if (count <= 0) return false;  // the terminal is gone
    // An escape sequence (an arrow key, say) is one read; none of it is a key.
    if (keys[0] == kEscape) return true;
    // Several keys may come in one read, and they are handled in order. Input beyond 64 bytes
    // stays in the terminal's queue, and poll reports it on the next pass.
    for (ssize_t i = 0; i < count; ++i) {
      const KeyAction action = PressKey(keys[static_cast<std::size_t>(i)], view_);
      switch (action.What) {
        case KeyAction::Kind::Quit:
          // Keys after q in the same read are dropped.
          return false;
        case KeyAction::Kind::Snapshot:
          if (!view_.Disconnected) RequestSnapshot();
          break;
        case KeyAction::Kind::SetSwitch:
          if (!view_.Disconnected) {
            AskForSwitch(server_, action.SwitchId, action.Diverging);
            // Replaces any earlier request, so only the switch change asked for last gets a
            // verdict in the notice.
            view_.Asked = SwitchRequest{action.SwitchId, action.Diverging, Clock::now()};
          }
          break;
        case KeyAction::Kind::None:
          break;
      }
    }
    return true;
  }

  ServerConnection& server_;
  std::chrono::milliseconds patience_;
  MapView view_;
  std::optional<Clock::time_point> waiting_since_;  // a snapshot request is unanswered
};

}  // namespace

bool TerminalShowsUnicode() {
  // A C++ program starts in the "C" locale; without taking over the environment's locale here,
  // nl_langinfo would not report the terminal user's character set.
  std::setlocale(LC_CTYPE, "");
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

ExitCode RunLiveMap(ServerConnection& server, const std::string& session_id, bool colour,
                    std::chrono::milliseconds patience) {
  const bool unicode = TerminalShowsUnicode();
  TerminalScreen screen(STDIN_FILENO, STDOUT_FILENO, colour);
  LiveMap map(server, session_id, patience);
  return map.Run(screen, unicode);
}

void PrintMapFrame(ServerConnection& server, const std::string& session_id, const Canvas& canvas,
                   std::chrono::milliseconds patience, std::ostream& out) {
  MapView view;
  view.SessionId = session_id;
  // One snapshot for each place in a trail: ten rounds with nine pauses of 100 ms, so at least 900
  // ms plus the time the replies take. The patience starts afresh in each round.
  for (std::size_t round = 0; round < kTrailLength; ++round) {
    if (round > 0) std::this_thread::sleep_for(kPollInterval);
    ClientGameStateUpdate snapshot = FetchSnapshot(
        server, Clock::now() + patience, [&](const FlagPacket& flag) { view.Flag = flag; });
    RecordSnapshot(view, std::move(snapshot), TimeOfDay());
  }
  out << FrameText(DrawMap(view, canvas));
}

}  // namespace keldane::client
