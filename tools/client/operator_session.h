#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "commands.h"
#include "protocol/records.h"
#include "server_connection.h"

namespace keldane::client {

// The operator's side of one session: logs in, then runs typed commands
// against the server and shows what comes back. A flag packet is shown the
// moment it is read, whatever the session is doing. Single-threaded.
class OperatorSession {
 public:
  OperatorSession(ServerConnection& server, std::ostream& out);

  // Sends the login and waits for the reply. Returns the session id, or
  // nullopt after telling the operator why the login failed.
  std::optional<std::string> Login(const std::string& user, const std::string& token);

  // Reads command lines from `input_fd` until quit, the end of the input, or
  // the server closing the connection, while showing any flag that arrives
  // in between. Returns the process exit status: 0 when the operator left,
  // 1 when the connection ended from the server's side.
  int Run(int input_fd);

 private:
  // Carries out one command; false when the session should end.
  bool Execute(const Command& command);
  // Asks for a snapshot and waits for it.
  std::optional<ClientGameStateUpdate> RequestSnapshot();
  void Watch(int seconds);
  // Waits up to `timeout` for a packet; shows flags and returns any other.
  std::optional<Packet> Receive(std::chrono::milliseconds timeout);
  // Tells the operator that the connection is gone.
  void ReportClosed();

  ServerConnection& server_;
  std::ostream& out_;
  bool closed_reported_ = false;
};

}  // namespace keldane::client
