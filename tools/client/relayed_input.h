#pragma once

#include <string>
#include <string_view>

#include "protocol/line_reader.h"
#include "protocol/packet_type.h"

namespace keldane::client {

// The type of the envelope a line holds; PacketType{} (0) for a line that is
// none.
PacketType PacketTypeOf(const std::string& line);

// What the server makes of the bytes `send` relays, read as the server reads
// them, with the same line reader and envelope decoder: whether the
// connection's first line is a login, and how many snapshots the lines after
// it ask for. So `send` knows how many snapshot frames will come back.
// Single-threaded.
class RelayedInput {
 public:
  // How the connection begins.
  enum class Opening {
    Undecided,  // no whole line yet
    Login,      // a login line: a session may follow
    Other,      // anything else, which ends the connection at once
  };

  // `logged_in`: the client has sent the login line itself, so the bytes
  // added all follow it.
  explicit RelayedInput(bool logged_in);

  // Takes bytes on their way to the server.
  void Add(std::string_view bytes);

  Opening Start() const { return opening_; }

  // The lines after the first that ask for a snapshot (RequestUpdate
  // envelopes), up to a line that passes the length cap, after which the
  // server reads nothing more.
  int SnapshotRequests() const { return snapshot_requests_; }

  // True when the bytes added so far end a line (or there are none), so that
  // the next bytes sent begin a line of their own.
  bool AtLineStart() const { return at_line_start_; }

 private:
  void TakeLine(const std::string& line);

  LineReader reader_;
  Opening opening_ = Opening::Undecided;
  int snapshot_requests_ = 0;
  bool at_line_start_ = true;
  bool too_long_ = false;  // a line passed the cap: the server reads no further
};

}  // namespace keldane::client
