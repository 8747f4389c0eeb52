#pragma once

#include <cstddef>
#include <string>

#include "cpu_placement.h"
#include "rss_growth.h"
#include "tls_server.h"

namespace keldane::bench {

// The RSS of a fresh server (TlsServer, EC P-256 certificate) before its
// first connection and once `sessions` sessions by `route` have logged in,
// had one snapshot each and idled for a second. The clients are opened on
// `threads` threads and offer `groups`.
RssGrowth MeasureSessionMemory(Route route, std::size_t sessions, const CpuList& server_cpus,
                               const std::string& groups, std::size_t threads);

}  // namespace keldane::bench
