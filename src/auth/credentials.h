#pragma once

#include <optional>
#include <string>

#include "config/settings.h"

namespace keldane {

// Whether a login presents the operator's credentials, tested in this order:
// the user name equals ACCESS_USER (read now, from `from`; unset refuses
// every login), and the token passes the access-token check against the same
// source. An absent name or token counts as the empty text. Writes no log line.
bool CredentialsAccepted(const std::optional<std::string>& user,
                         const std::optional<std::string>& token,
                         const SettingsSource& from = kProcessEnvironment);

// Logs one WARN line when no login can succeed (ACCESS_USER unset, or
// ACCESS_TOKEN unset or not 11 characters long), naming the variable at
// fault and never its value. Meant for start-up.
void WarnIfNoLoginCanSucceed();

}  // namespace keldane
