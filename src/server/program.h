#pragma once

namespace keldane {

// The server process: logs the banner, reads PORT, listens on every IPv4
// interface and accepts connections, each served by its own connection
// handler on the worker pool, until SIGTERM or SIGINT starts its drain. When
// the drain is over it writes out the log and ends the process with status 0.
// Returns only when start-up fails, with the process's exit status.
int RunServer();

}  // namespace keldane
