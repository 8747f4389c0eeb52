// The interactive loop of keldane-client: login, commands, replies, flags.
#include "operator_session.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

#include "presentation.h"
#include "protocol/line_reader.h"

namespace keldane::client {
namespace {

using namespace std::chrono_literals;

// The server answers within milliseconds; these only bound a stuck server.
constexpr std::chrono::milliseconds kLoginPatience = 10s;
constexpr std::chrono::milliseconds kSnapshotPatience = 5s;
constexpr std::chrono::milliseconds kWatchInterval = 500ms;

}  // namespace

OperatorSession::OperatorSession(ServerConnection& server, std::ostream& out)
    : server_(server), out_(out) {}

std::optional<std::string> OperatorSession::Login(const std::string& user,
                                                  const std::string& token) {
  AuthPacket auth;
  auth.Username = user;
  auth.Password = token;
  server_.Send(Packet::Create(PacketType::Auth, auth));
  const std::optional<Packet> reply = server_.NextPacket(kLoginPatience);
  if (!reply) {
    out_ << (server_.Closed() ? "Login refused: the server closed the connection without a reply.\n"
                                "Check the user name and the access token.\n"
                              : "Login failed: no reply from the server within 10 s.\n");
    return std::nullopt;
  }
  std::optional<AuthResponsePacket> response;
  if (reply->Type == PacketType::AuthResponse) response = reply->GetData<AuthResponsePacket>();
  if (!response || !response->Ticket) {
    out_ << "Login failed: the server's reply is not a login reply.\n";
    return std::nullopt;
  }
  if (response->Message) out_ << "Server: " << *response->Message << "\n";
  return response->Ticket;
}

int OperatorSession::Run(int input_fd) {
  const bool interactive = isatty(input_fd) == 1;
  LineReader input;
  while (true) {
    if (interactive) out_ << "keldane> " << std::flush;
    // Wait for a command line, showing whatever the server sends meanwhile.
    std::optional<std::string> line;
    while (!(line = input.NextLine()) && !input.AtEnd()) {
      std::array<pollfd, 2> waiting{{{input_fd, POLLIN, 0}, {server_.Fd(), POLLIN, 0}}};
      if (poll(waiting.data(), waiting.size(), -1) < 0) continue;
      if (waiting[1].revents != 0) {
        while (Receive(0ms)) {
        }
        if (server_.Closed()) {
          ReportClosed();
          return 1;
        }
      }
      if (waiting[0].revents != 0) {
        std::array<char, LineReader::kChunkSize> chunk;
        const ssize_t count = read(input_fd, chunk.data(), chunk.size());
        if (count <= 0) {
          input.EndOfInput();
        } else {
          input.Feed(std::span<const char>(chunk.data(), static_cast<std::size_t>(count)));
        }
      }
    }
    if (!line) {
      if (interactive) out_ << "\n";
      return 0;
    }
    if (!interactive) out_ << "> " << *line << "\n";
    std::optional<Command> command;
    try {
      command = ParseCommand(*line);
    } catch (const std::invalid_argument& error) {
      out_ << error.what() << "\n";
      continue;
    }
    if (command && !Execute(*command)) return server_.Closed() ? 1 : 0;
  }
}

bool OperatorSession::Execute(const Command& command) {
  switch (command.Kind) {
    case CommandKind::Update:
      if (std::optional<ClientGameStateUpdate> snapshot = RequestSnapshot()) {
        out_ << FormatSnapshot(*snapshot);
      }
      break;
    case CommandKind::Switch: {
      SetSwitchPacket request;
      request.SwitchId = command.SwitchId;
      request.TargetSwitched = command.Diverging;
      server_.Send(Packet::Create(PacketType::SetSwitch, request));
      out_ << "Asked for switch " << command.SwitchId << " to go "
           << (command.Diverging ? "DIVERGING" : "STRAIGHT") << ".\n"
           << "The server does not answer: the interlocking may refuse the change,\n"
              "and an accepted one takes effect after a short delay. Use 'update'.\n";
      break;
    }
    case CommandKind::Watch:
      Watch(command.WatchSeconds);
      break;
    case CommandKind::Help:
      out_ << CommandHelp();
      break;
    case CommandKind::Quit:
      return false;
  }
  if (server_.Closed()) {
    ReportClosed();
    return false;
  }
  return true;
}

std::optional<ClientGameStateUpdate> OperatorSession::RequestSnapshot() {
  server_.Send(Packet::Create(PacketType::RequestUpdate, RequestUpdatePacket{}));
  const auto deadline = std::chrono::steady_clock::now() + kSnapshotPatience;
  while (std::chrono::steady_clock::now() < deadline && !server_.Closed()) {
    const std::optional<Packet> packet =
        Receive(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
    if (packet && packet->Type == PacketType::StateUpdate) {
      return packet->GetData<ClientGameStateUpdate>();
    }
  }
  if (!server_.Closed()) out_ << "No snapshot arrived within 5 s.\n";
  return std::nullopt;
}

void OperatorSession::Watch(int seconds) {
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
    next += kWatchInterval;
    while (!server_.Closed()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          next - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      Receive(left);
    }
  }
}

std::optional<Packet> OperatorSession::Receive(std::chrono::milliseconds timeout) {
  std::optional<Packet> packet = server_.NextPacket(timeout);
  if (packet && packet->Type == PacketType::Flag) {
    if (std::optional<FlagPacket> flag = packet->GetData<FlagPacket>()) {
      out_ << FormatFlag(*flag) << std::flush;
    }
  }
  return packet;
}

void OperatorSession::ReportClosed() {
  if (closed_reported_) return;
  closed_reported_ = true;
  out_ << "The server closed the connection; the session is over.\n"
          "(Idle sessions are closed after a while; log in again to start a new one.)\n";
}

}  // namespace keldane::client
