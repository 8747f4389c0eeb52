#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "client_error.h"
#include "commands.h"
#include "protocol/records.h"
#include "server_connection.h"

namespace keldane::client {

// The operator's side of one logged-in session: runs typed commands against
// the server and shows what comes back. A flag packet is shown the moment it
// is read, whatever the session is doing. Single-threaded.
class OperatorSession {
 public:
  // `patience` bounds the wait for each snapshot.
  OperatorSession(ServerConnection& server, std::ostream& out, std::chrono::milliseconds patience);

  // Reads command lines from `input_fd` until quit, the end of the input, or
  // the server closing the connection, while showing any flag that arrives
  // in between. Returns kOk when the operator left, kConnectionLost when the
  // connection ended from the server's side.
  ExitCode Run(int input_fd);

 private:
  // Carries out one command; false when the session should end.
  bool Execute(const Command& command);
  // Asks for a snapshot and waits for it.
  std::optional<ClientGameStateUpdate> RequestSnapshot();
  // Says whether a snapshot shows switch `id` in the position asked for
  // within kSwitchVerdictWait: if not, the change was refused or is still
  // waiting for its delay.
  void ReportSwitch(std::int32_t id, bool diverging);
  void Watch(int seconds);
  // Waits up to `timeout` for a packet; shows flags and returns any other.
  std::optional<Packet> Receive(std::chrono::milliseconds timeout);
  void ShowFlag(const FlagPacket& flag);
  // Tells the operator that the connection is gone.
  void ReportClosed();

  ServerConnection& server_;
  std::ostream& out_;
  std::chrono::milliseconds patience_;
  bool closed_reported_ = false;
};

}  // namespace keldane::client
