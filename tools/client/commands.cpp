// Parsing of the operator's command lines.
#include "commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace keldane::client {
namespace {

// Splits at runs of whitespace, so leading, trailing and repeated blanks produce no empty words.
std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The lambda takes unsigned char because std::tolower is undefined for negative char values, which
// bytes above 0x7F can be.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A whole word as a number of type T, or nullopt.
template <class T>
std::optional<T> ParseNumber(const std::string& word) {
  T value{};
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars stops without an error at the first character that does not fit, so `3x` passes the
  // first test and is turned down by the second. Out-of-range numbers, an empty word and a leading
  // + fail with an error.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Takes the words with the verb still in front, hence three. The id keeps its sign, and the
// position becomes true for diverging, false for straight.
Command ParseSwitch(const std::vector<std::string>& words) {
  if (words.size() != 3) throw std::invalid_argument("usage: switch <id> <diverging|straight>");
  const std::optional<std::int32_t> id = ParseNumber<std::int32_t>(words[1]);
  if (!id) throw std::invalid_argument("switch id must be a whole number, e.g. 3 or -3");
  const std::string position = Lower(words[2]);
  if (position != "diverging" && position != "straight") {
    throw std::invalid_argument("switch position must be 'diverging' or 'straight'");
  }
  return Command{CommandKind::Switch, *id, position == "diverging"};
}

// Without an argument the command keeps its default, kDefaultWatchSeconds; 0, 61 and `abc` all end
// in the same message.
Command ParseWatch(const std::vector<std::string>& words) {
  if (words.size() > 2) throw std::invalid_argument("usage: watch [seconds]");
  Command command{CommandKind::Watch};
  if (words.size() == 2) {
    const std::optional<int> seconds = ParseNumber<int>(words[1]);
    if (!seconds || *seconds < 1 || *seconds > kMaxWatchSeconds) {
      throw std::invalid_argument("watch lasts from 1 to " + std::to_string(kMaxWatchSeconds) +
                                  " seconds");
    }
    command.WatchSeconds = *seconds;
  }
  return command;
}

Command ParseSingleWord(const std::vector<std::string>& words, CommandKind kind) {
  if (words.size() != 1) throw std::invalid_argument(words[0] + " takes no arguments");
  return Command{kind};
}

}  // namespace

// The verb is matched in lower case, but words[0] stays as typed, so messages quote the operator's
// own spelling. Each branch checks its own argument count.
std::optional<Command> ParseCommand(std::string_view line) {
  const std::vector<std::string> words = SplitWords(line);
  if (words.empty()) return std::nullopt;
  const std::string verb = Lower(words[0]);
  if (verb == "update") return ParseSingleWord(words, CommandKind::Update);
  if (verb == "switch") return ParseSwitch(words);
  if (verb == "watch") return ParseWatch(words);
  if (verb == "help") return ParseSingleWord(words, CommandKind::Help);
  if (verb == "quit" || verb == "exit") return ParseSingleWord(words, CommandKind::Quit);
  throw std::invalid_argument("unknown command '" + words[0] + "' (type 'help')");
}

// The watch limits come from the constants the parser uses, so the text follows a change to them.
std::string CommandHelp() {
  return "Commands:\n"
         "  update                            show the trains and switches now\n"
         "  switch <id> <diverging|straight>  ask the interlocking to set a switch\n"
         "  watch [seconds]                   show an update every 0.5 s (default " +
         std::to_string(kDefaultWatchSeconds) + ", at most " + std::to_string(kMaxWatchSeconds) +
         ")\n"
         "  help                              this list\n"
         "  quit                              close the session and leave\n";
}

}  // namespace keldane::client
