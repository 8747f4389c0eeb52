#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace keldane::bench {

// One setting a driver gives the servers it starts, from its command line
// (`--set NAME=VALUE`), say WORKERS=2, on top of the driver's own.
using ServerSetting = std::pair<std::string, std::string>;

// "NAME=VALUE" as {NAME, VALUE}; nullopt when NAME is empty or there is no
// "=". The value may be empty.
std::optional<ServerSetting> ParseServerSetting(std::string_view text);

}  // namespace keldane::bench
