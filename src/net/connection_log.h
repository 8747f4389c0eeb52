#pragma once

#include <string>
#include <string_view>

#include "net/connection_budget.h"

namespace keldane {

// The WARN lines about connections refused, evicted or closed for their
// PROXY header. Each is caused by the address it names (the proxy's, for a
// header that failed), so the log limits them per address like every other
// line of a client. None quotes a client's bytes. Callable from any thread.

// "[Server] Refused a connection from A: " and the budget's reason.
void LogRefusedConnection(const std::string& address, std::string_view reason);

// The line for a connection from `address` that gives way, by its reason.
void LogEvictedConnection(const std::string& address, const ConnectionBudget::Eviction& why);

// "[Server] Closed a connection from P that must begin with a PROXY header: "
// and what went wrong, for a connection from the trusted proxy P.
void LogProxyHeaderFailure(const std::string& proxy, std::string_view problem);

}  // namespace keldane
