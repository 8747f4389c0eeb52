#pragma once

#include <string>
#include <string_view>

#include "http/request_head.h"

namespace keldane::websocket {

// What the server answers to a request to upgrade its connection to
// WebSocket (RFC 6455, section 4.2).
struct UpgradeAnswer {
  // 101 Switching Protocols when the upgrade is accepted; 400 Bad Request or
  // 426 Upgrade Required when it is refused.
  int status = 0;
  // Why it was refused, in a fixed text that never quotes the request; empty
  // when accepted.
  std::string_view reason;
  // The whole response to write. For 101, the handshake's answer, after
  // which the connection carries frames. For a refusal, a plain-text answer
  // holding the reason, with "Connection: close"; 426 also names the version
  // we speak in Sec-WebSocket-Version.
  std::string response;

  bool Accepted() const { return status == 101; }
};

// Judges a complete request head as an opening handshake: GET, HTTP/1.1,
// Host exactly once, Upgrade holding the token "websocket", Connection
// holding "Upgrade", Sec-WebSocket-Version once and 13 (else 426), and
// Sec-WebSocket-Key once and the base64 of exactly 16 bytes, in its
// canonical form. No subprotocol or extension is taken up. The path and the
// Origin are the caller's to judge, on the same head.
//
// Stateless; safe to call from any thread.
UpgradeAnswer AnswerUpgrade(const RequestHead& head);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key: the base64 of the
// SHA-1 of the key followed by the protocol's fixed GUID.
std::string AcceptKey(std::string_view key);

}  // namespace keldane::websocket
