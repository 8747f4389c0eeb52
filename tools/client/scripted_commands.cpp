// state, set, probe and send: keldane-client's one-shot tools.
#include "scripted_commands.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <sstream>

#include "client_error.h"
#include "presentation.h"
#include "protocol/record_json.h"
#include "relayed_input.h"
#include "requests.h"
#include "switch_verdict.h"

namespace keldane::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Why `send` fails when the server closes the connection before its time:
// the session ended, the input's own login was refused, or the input's first
// line was no login at all.
ClientError ClosedEarly(RelayedInput::Opening start, bool login_answered) {
  if (start == RelayedInput::Opening::Login) {
    if (login_answered)
      return ClientError(ExitCode::kConnectionLost, "the server ended the session");
    return ClientError(ExitCode::kLoginRefused,
                       "login refused: the server closed the connection without a reply");
  }
  return ClientError(ExitCode::kConnectionLost,
                     start == RelayedInput::Opening::Other
                         ? "the server closed the connection: the first line is not a login"
                         : "the server closed the connection");
}

std::string Seconds(std::chrono::milliseconds duration) {
  std::ostringstream text;
  text << std::chrono::duration<double>(duration).count() << " s";
  return text.str();
}

}  // namespace

void PrintState(ServerConnection& server, Deadline deadline, std::ostream& out) {
  out << EncodeRecord(FetchSnapshot(server, deadline, {})) << "\n";
}

void SetSwitch(ServerConnection& server, std::int32_t id, bool diverging,
               std::optional<std::chrono::milliseconds> wait, std::chrono::milliseconds patience,
               std::ostream& out) {
  AskForSwitch(server, id, diverging);
  const std::string wanted = "switch " + std::to_string(id) + " " + PositionName(diverging);
  if (!wait) {
    out << "asked for " << wanted << "; the interlocking decides (use --wait to see it)\n";
    return;
  }
  const std::optional<bool> position =
      SwitchPosition(AwaitSwitch(server, id, diverging, *wait, patience, {}), id);
  if (!position) {
    throw ClientError(ExitCode::kSwitchNotSet,
                      "there is no switch " + std::to_string(id) + " in the snapshot");
  }
  if (*position != diverging) {
    throw ClientError(ExitCode::kSwitchNotSet,
                      SwitchStill(id, *position, " after " + Seconds(*wait)));
  }
  out << wanted << "\n";
}

void Probe(ServerConnection& server, Deadline deadline, Clock::time_point started,
           std::ostream& out) {
  const ClientGameStateUpdate snapshot = FetchSnapshot(server, deadline, {});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  out << "ok: logged in and got a snapshot of " << snapshot.Trains.size() << " trains and "
      << snapshot.Switches.size() << " switches in " << took.count() << " ms\n";
}

void Relay(ServerConnection& server, bool logged_in, int input_fd,
           std::chrono::milliseconds patience, std::ostream& out) {
  RelayedInput input(logged_in);
  bool login_answered = logged_in;
  bool input_over = false;
  int snapshots = 0;
  std::optional<int> own_snapshot;  // the count at which the client's own snapshot arrives
  bool end_told = false;            // the server has been told that nothing more comes
  std::optional<Deadline> give_up;  // set once the input is over
  const auto send = [&](std::string_view bytes) {
    server.SendBytes(bytes);
    input.Add(bytes);
  };
  while (true) {
    std::array<pollfd, 2> waiting{{{server.Fd(), POLLIN, 0}, {input_fd, POLLIN, 0}}};
    const nfds_t count = input_over ? 1 : 2;
    const int timeout = give_up ? static_cast<int>(TimeLeft(*give_up).count()) : -1;
    const int ready = poll(waiting.data(), count, timeout);
    if (ready == 0) {
      throw ClientError(ExitCode::kNoReply,
                        "the server did not finish in time after the input ended");
    }
    if (ready < 0) continue;
    if (waiting[0].revents != 0) {
      while (std::optional<std::string> line = server.NextLine(0ms)) {
        const PacketType type = PacketTypeOf(*line);
        if (type == PacketType::AuthResponse) login_answered = true;
        if (type == PacketType::StateUpdate && ++snapshots == own_snapshot) {
          // The server has read every line of the input: now it may close.
          server.ShutdownSend();
          end_told = true;
          give_up = Clock::now() + patience;
          continue;
        }
        out << *line << "\n";
      }
      out.flush();
      if (server.Closed()) {
        if (end_told && input.Start() != RelayedInput::Opening::Other) return;
        throw ClosedEarly(input.Start(), login_answered);
      }
    }
    if (count == 2 && waiting[1].revents != 0) {
      std::array<char, 4096> chunk;
      const ssize_t bytes = read(input_fd, chunk.data(), chunk.size());
      if (bytes > 0) {
        send(std::string_view(chunk.data(), static_cast<std::size_t>(bytes)));
      } else if (bytes == 0 || errno != EINTR) {
        input_over = true;
        give_up = Clock::now() + patience;
        // The server delivers a last line without its end too; ended here, it
        // cannot run into the request below.
        if (!input.AtLineStart()) send("\n");
        if (input.Start() == RelayedInput::Opening::Login) {
          // Its answer comes after those of every request of the input.
          server.Send(Packet::Create(PacketType::RequestUpdate, RequestUpdatePacket{}));
          own_snapshot = input.SnapshotRequests() + 1;
        } else {
          server.ShutdownSend();
          end_told = true;
        }
      }
    }
  }
}

}  // namespace keldane::client
