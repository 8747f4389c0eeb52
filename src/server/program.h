#pragma once

namespace keldane {

// The server process: logs the banner, reads PORT, listens on every IPv4
// interface and accepts connections for ever, each served by its own
// connection handler on the worker pool. Returns only when start-up fails,
// with the process's exit status.
int RunServer();

}  // namespace keldane
