#pragma once

#include <optional>
#include <string>

namespace keldane::client {

// The access token comes from the environment or from a prompt on the
// terminal, never from the command line, where `ps` would show it.

// The token held by the environment variable `variable`; an empty value
// counts as unset, since no server accepts an empty token.
std::optional<std::string> TokenFromEnvironment(const std::string& variable);

// Asks for the token on the controlling terminal with echo off, so that it
// works while standard input carries commands. nullopt without a terminal.
std::optional<std::string> PromptForToken(const std::string& user);

}  // namespace keldane::client
