// The interactive loop of keldane-client: commands, replies, flags.
#include "operator_session.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <stdexcept>

#include "presentation.h"
#include "protocol/line_reader.h"
#include "requests.h"
#include "switch_verdict.h"

namespace keldane::client {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kWatchInterval = 500ms;

}  // namespace

OperatorSession::OperatorSession(ServerConnection& server, std::ostream& out,
                                 std::chrono::milliseconds patience)
    : server_(server), out_(out), patience_(patience) {}

// The outer loop handles one command per pass; the inner one gathers input until a whole line is
// there, while flags from the server are printed as they come. Ends with kOk on quit or end of
// input and with kConnectionLost once the server has closed.
ExitCode OperatorSession::Run(int input_fd) {
  const bool interactive = isatty(input_fd) == 1;
  LineReader input;
  while (true) {
    if (interactive) out_ << "keldane> " << std::flush;
    // Wait for a command line, showing whatever the server sends meanwhile.
    std::optional<std::string> line;
    // Lines left from an earlier read are used up before polling: their bytes are already out of
    // the descriptor, so poll would not report them.
    while (!(line = input.NextLine()) && !input.AtEnd()) {
      std::array<pollfd, 2> waiting{{{input_fd, POLLIN, 0}, {server_.Fd(), POLLIN, 0}}};
      if (poll(waiting.data(), waiting.size(), -1) < 0) continue;
      if (waiting[1].revents != 0) {
        // Takes all packets that have come. Receive prints the flags among them; other packets are
        // dropped here, since no command is waiting for a reply.
        while (Receive(0ms)) {
        }
        if (server_.Closed()) {
          ReportClosed();
          return ExitCode::kConnectionLost;
        }
      }
      if (waiting[0].revents != 0) {
        std::array<char, LineReader::kChunkSize> chunk;
        const ssize_t count = read(input_fd, chunk.data(), chunk.size());
        if (count <= 0) {
          // A read error is treated like the end of input, and the inner loop then stops through
          // AtEnd().
          input.EndOfInput();
        } else {
          input.Feed(std::span<const char>(chunk.data(), static_cast<std::size_t>(count)));
        }
      }
    }
    if (!line) {
      if (interactive) out_ << "\n";
      return ExitCode::kOk;
    }
    // Piped input is not echoed by a terminal, so the command is written out to let the output
    // read as a transcript.
    if (!interactive) out_ << "> " << *line << "\n";
    std::optional<Command> command;
    try {
      command = ParseCommand(*line);
    } catch (const std::invalid_argument& error) {
      out_ << error.what() << "\n";
      // A command that cannot be parsed costs only a message; the session goes on.
      continue;
    }
    if (command && !Execute(*command)) {
      // Execute returns false both for quit and for a lost connection, and Closed() tells the two
      // apart.
      return server_.Closed() ? ExitCode::kConnectionLost : ExitCode::kOk;
    }
  }
}

// Runs one command to its end, replies included; false tells Run to stop.
bool OperatorSession::Execute(const Command& command) {
  switch (command.Kind) {
    case CommandKind::Update:
      if (std::optional<ClientGameStateUpdate> snapshot = RequestSnapshot()) {
        out_ << FormatSnapshot(*snapshot);
      }
      break;
    case CommandKind::Switch:
      AskForSwitch(server_, command.SwitchId, command.Diverging);
      out_ << "Asked for switch " << command.SwitchId << " to go "
           << PositionName(command.Diverging) << "." << std::endl;
      ReportSwitch(command.SwitchId, command.Diverging);
      break;
    case CommandKind::Watch:
      Watch(command.WatchSeconds);
      break;
    case CommandKind::Help:
      out_ << CommandHelp();
      break;
    case CommandKind::Quit:
      // Leaves before the check below, so quitting never prints the notice of a closed connection.
      return false;
  }
  // The commands above return quietly when the connection is lost, and it is reported here for all
  // of them.
  if (server_.Closed()) {
    ReportClosed();
    return false;
  }
  return true;
}

std::optional<ClientGameStateUpdate> OperatorSession::RequestSnapshot() {
  try {
    // The patience counts from this call, so each snapshot of a watch gets the full wait. Flags
    // that arrive before the reply are shown through the callback.
    return FetchSnapshot(server_, std::chrono::steady_clock::now() + patience_,
                         [this](const FlagPacket& flag) { ShowFlag(flag); });
  } catch (const ClientError& error) {
    // A closed connection is reported by the caller, which sees Closed().
    if (error.Code() == ExitCode::kNoReply) out_ << "No snapshot arrived in time.\n";
    return std::nullopt;
  }
}

void OperatorSession::ReportSwitch(std::int32_t id, bool diverging) {
  try {
    std::string verdict = SwitchOutcome(
        id, diverging,
        SwitchPosition(AwaitSwitch(server_, id, diverging, kSwitchVerdictWait, patience_,
                                   [this](const FlagPacket& flag) { ShowFlag(flag); }),
                       id));
    // The verdict starts a sentence here. toupper is undefined for negative values other than EOF,
    // hence the cast to unsigned char.
    verdict[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(verdict[0])));
    out_ << verdict << ".\n";
  } catch (const ClientError& error) {
    // A closed connection is reported by the caller, which sees Closed().
    if (error.Code() == ExitCode::kNoReply) out_ << "No snapshot arrived in time.\n";
  }
}

void OperatorSession::Watch(int seconds) {
  // A watch of 3 seconds makes 3 * 1000 / 500 = 6 rounds, headed t+0 to t+2.5; the last one also
  // waits out its interval.
  const int rounds = seconds * 1000 / static_cast<int>(kWatchInterval.count());
  auto next = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds && !server_.Closed(); ++round) {
    std::optional<ClientGameStateUpdate> snapshot = RequestSnapshot();
    if (!snapshot) return;
    out_ << "-- t+" << round * kWatchInterval.count() / 1000.0 << " s --\n"
         << FormatSnapshot(*snapshot) << std::flush;
    if (snapshot->IsCriticalFailure) {
      out_ << "The world is frozen; watch stops.\n";
      return;
    }
    // Counted from the previous due time and not from now, so slow replies do not add up to a
    // drift. A round that overran finds no time left and the next starts at once.
    next += kWatchInterval;
    while (!server_.Closed()) {
      // Worked out again after every packet, because Receive can return before the time is up. The
      // cast cuts off fractions, so less than a millisecond counts as none.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          next - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      Receive(left);
    }
  }
}

// Prints a flag in passing but still returns its packet, so a caller draining the queue does not
// stop at it.
std::optional<Packet> OperatorSession::Receive(std::chrono::milliseconds timeout) {
  std::optional<Packet> packet = server_.NextPacket(timeout);
  if (packet && packet->Type == PacketType::Flag) {
    if (std::optional<FlagPacket> flag = packet->GetData<FlagPacket>()) ShowFlag(*flag);
  }
  return packet;
}

void OperatorSession::ShowFlag(const FlagPacket& flag) { out_ << FormatFlag(flag) << std::flush; }

void OperatorSession::ReportClosed() {
  // Keeps the message to a single printing, however many callers notice the close.
  if (closed_reported_) return;
  closed_reported_ = true;
  out_ << "The server closed the connection; the session is over.\n"
          "(Idle sessions are closed after a while; log in again to start a new one.)\n";
}

}  // namespace keldane::client
