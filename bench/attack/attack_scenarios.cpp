#include "attack_scenarios.h"

namespace keldane::bench {

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"silent", "24,000 connections from 127.0.0.2-3 that never send a byte, held 15 s",
       SilentConnections},
      {"trickle", "24,000 connections from 127.0.0.2-3 that send one byte a second, held 15 s",
       TricklingConnections},
      {"silent-spread",
       "24,000 silent connections from 100 addresses (240 each, under the per-address limit), "
       "held 15 s",
       SilentConnectionsFromManyAddresses},
      {"unknown-ids",
       "two sessions each send 100,000 switch requests for unknown ids (STRAIGHT), then -1 "
       "DIVERGING; pacing lifted, SWITCH_DELAY 0",
       UnknownSwitchIds},
      {"no-payload", "one session sends {\"Type\":3} without payload as fast as it can, 10 s",
       RequestsWithoutPayload},
      {"switch-flood", "one session sends switch requests (3 DIVERGING) as fast as it can, 10 s",
       SwitchFlood},
      {"switch-backlog", "the same with SWITCH_DELAY 60000, for 30 s", SwitchBacklog},
      {"slow-log",
       "the log read at 20 KB/s while 200 sessions send {\"Type\":3} as fast as they can, 10 s",
       SlowLogReader},
      {"connect-close", "connections made and closed at once, 10,000 a second aimed at, 10 s",
       ConnectAndClose},
      {"no-read", "20 sessions ask for snapshots as fast as they can and never read",
       ClientsThatDoNotRead},
      {"hostile-lines", "4 sessions send 64 KiB lines of ignored members as fast as they can, 10 s",
       HostileLines},
      {"wrong-token", "50,000 logins with a wrong token from 4 threads (at most 15 s)",
       WrongTokens},
      {"session-hog",
       "one address holds every session: 20,000 logins from 127.0.0.81 in 2 processes, the "
       "sessions held 30 s while each process tries one more login every 50 ms",
       SessionHogCapped},
      {"session-hog-uncapped", "the same with MAX_SESSIONS_PER_ADDRESS 0 (no cap)",
       SessionHogUncapped},
      {"web-silent",
       "24,000 connections to the web port from 127.0.0.2-3 that never send a byte, held 15 s; "
       "a second watcher over WebSocket there",
       SilentWebConnections},
      {"web-no-read",
       "20 sessions over WebSocket ask for snapshots as fast as they can and never read; a "
       "second watcher over WebSocket there",
       WebClientsThatDoNotRead},
  };
  return scenarios;
}

}  // namespace keldane::bench
