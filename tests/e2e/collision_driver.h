#pragma once

#include <cstdint>

#include "test_client.h"

namespace keldane::testing {

// Steers the two trains of a logged-in session into each other.
//
// Each circle can only be entered while it is empty, and only one switch may
// stand DIVERGING at a time, so the trains are first shuffled one at a time:
// B to circle 1, A to circle 3, B to circle 2 (each switch set back to
// STRAIGHT once its train has passed). Then two DIVERGING requests go out at
// once: switch -3 (checked when due) and switch -1 (checked at request time,
// before -3 has committed). Both commit, and both trains run onto circle 1 in
// the same direction, where the faster one catches the slower.
//
// Returns once a snapshot shows the crash, having read every packet that
// arrived in between (so the client has counted the flag packets).
void DriveTrainsIntoCollision(harness::TestClient& client);

}  // namespace keldane::testing
