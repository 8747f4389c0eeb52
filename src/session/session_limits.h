#pragma once

#include <chrono>
#include <cstdint>

#include "config/settings_table.h"

namespace keldane {

// What bounds every connection and session: read once, at start-up, and
// handed to each connection's handler. The defaults are the settings'.
struct SessionLimits {
  // A connection's login line must arrive within this time.
  std::chrono::seconds login_timeout{settings::kLoginTimeout.fallback};
  // The request loop's pace: lines a second after a burst.
  std::int32_t request_rate = settings::kRequestRate.fallback;
  std::int32_t request_burst = settings::kRequestBurst.fallback;
  // A frame still going out after this long ends its connection.
  std::chrono::seconds write_timeout{settings::kWriteTimeout.fallback};
  // Switch changes of one session waiting for their delay at once.
  std::int32_t max_pending_changes = settings::kMaxPendingChanges.fallback;

  // The limits the environment sets now.
  static SessionLimits FromEnvironment() {
    return SessionLimits{
        .login_timeout = std::chrono::seconds(settings::kLoginTimeout.Read()),
        .request_rate = settings::kRequestRate.Read(),
        .request_burst = settings::kRequestBurst.Read(),
        .write_timeout = std::chrono::seconds(settings::kWriteTimeout.Read()),
        .max_pending_changes = settings::kMaxPendingChanges.Read(),
    };
  }
};

}  // namespace keldane
