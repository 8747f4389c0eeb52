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
#include "requests.h"
#include "switch_verdict.h"

namespace keldane::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

void Relay(ServerConnection& server, int input_fd, std::chrono::milliseconds patience,
           std::ostream& out) {
  std::optional<Deadline> close_by;  // set once the input is over
  while (true) {
    std::array<pollfd, 2> waiting{{{server.Fd(), POLLIN, 0}, {input_fd, POLLIN, 0}}};
    const nfds_t count = close_by ? 1 : 2;
    const int timeout = close_by ? static_cast<int>(TimeLeft(*close_by).count()) : -1;
    const int ready = poll(waiting.data(), count, timeout);
    if (ready == 0) {
      throw ClientError(ExitCode::kNoReply,
                        "the server did not close the connection in time after the input ended");
    }
    if (ready < 0) continue;
    if (waiting[0].revents != 0) {
      while (std::optional<std::string> line = server.NextLine(0ms)) out << *line << "\n";
      out.flush();
      if (server.Closed()) {
        if (close_by) return;
        throw ClientError(ExitCode::kConnectionLost,
                          "the server closed the connection before the input ended");
      }
    }
    if (count == 2 && waiting[1].revents != 0) {
      std::array<char, 4096> chunk;
      const ssize_t bytes = read(input_fd, chunk.data(), chunk.size());
      if (bytes > 0) {
        server.SendBytes(std::string_view(chunk.data(), static_cast<std::size_t>(bytes)));
      } else if (bytes == 0 || errno != EINTR) {
        server.ShutdownSend();
        close_by = Clock::now() + patience;
      }
    }
  }
}

}  // namespace keldane::client
