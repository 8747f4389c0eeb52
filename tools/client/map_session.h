#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "client_error.h"
#include "map_drawing.h"
#include "server_connection.h"

namespace keldane::client {

// Runs the live map of a logged-in session full-screen on the terminal of
// standard input and output: a snapshot about ten times a second, keys as
// PressKey says, until q. `patience` bounds the wait for each snapshot.
// Returns kOk after q, kConnectionLost when the server had closed the
// session by then.
ExitCode RunLiveMap(ServerConnection& server, const std::string& session_id, bool colour,
                    std::chrono::milliseconds patience);

// The map without a terminal: polls for about a second, so that the trains
// have trails, then writes one frame of `canvas`'s size to `out` as plain
// text. Throws ClientError as FetchSnapshot does.
void PrintMapFrame(ServerConnection& server, const std::string& session_id, const Canvas& canvas,
                   std::chrono::milliseconds patience, std::ostream& out);

// True when the locale's characters are UTF-8, so braille and symbols show.
bool TerminalShowsUnicode();

}  // namespace keldane::client
