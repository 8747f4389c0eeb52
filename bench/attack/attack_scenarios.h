#pragma once

#include <vector>

#include "attack_report.h"

namespace keldane::bench {

// One attack the harness plays against a fresh server: its name (for
// --scenario), what it does, and the function that runs it.
struct Scenario {
  const char* name;
  const char* attack;
  ScenarioReport (*run)(const Scenario& scenario);
};

// Every scenario, in the order the report lists them.
const std::vector<Scenario>& Scenarios();

// The scenarios of connections that do not log in (attack_connections.cpp).
ScenarioReport SilentConnections(const Scenario& scenario);
ScenarioReport TricklingConnections(const Scenario& scenario);
ScenarioReport SilentConnectionsFromManyAddresses(const Scenario& scenario);
ScenarioReport ConnectAndClose(const Scenario& scenario);
ScenarioReport WrongTokens(const Scenario& scenario);
// The silent connections, aimed at a web port.
ScenarioReport SilentWebConnections(const Scenario& scenario);

// The scenarios of logged-in sessions (attack_sessions.cpp).
ScenarioReport UnknownSwitchIds(const Scenario& scenario);
ScenarioReport RequestsWithoutPayload(const Scenario& scenario);
ScenarioReport SwitchFlood(const Scenario& scenario);
ScenarioReport SwitchBacklog(const Scenario& scenario);
ScenarioReport SlowLogReader(const Scenario& scenario);
ScenarioReport ClientsThatDoNotRead(const Scenario& scenario);
ScenarioReport HostileLines(const Scenario& scenario);
// Sessions that do not read, over WebSocket on a web port.
ScenarioReport WebClientsThatDoNotRead(const Scenario& scenario);

// One address that holds every session it can (attack_session_hog.cpp), at
// the default MAX_SESSIONS_PER_ADDRESS and with no cap.
ScenarioReport SessionHogCapped(const Scenario& scenario);
ScenarioReport SessionHogUncapped(const Scenario& scenario);

}  // namespace keldane::bench
