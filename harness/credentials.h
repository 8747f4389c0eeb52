#pragma once

namespace keldane::harness {

// The user and token the harness starts the server with (see
// TestEnvironment) and logs in with, and a token of the right length that
// the server refuses.
inline constexpr const char* kTestUser = "operator";
inline constexpr const char* kTestToken = "s3cr3t-t0k3";  // 11 characters
inline constexpr const char* kWrongToken = "wrong-t0ken";

}  // namespace keldane::harness
