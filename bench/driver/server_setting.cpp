#include "server_setting.h"

namespace keldane::bench {

std::optional<ServerSetting> ParseServerSetting(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  return ServerSetting{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

}  // namespace keldane::bench
