#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keldane {

// One log message put together from pieces, text and decimal integers, in
// room on the caller's stack: no temporary string per piece, and no
// allocation unless the message outgrows the room. For one thread.
//
//   LogMessage line;
//   line << "[PLC] Received Request: Switch " << switch_id << " -> " << position;
//   Logger::LogInfo(source, line.Text());
class LogMessage {
 public:
  LogMessage() = default;
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  LogMessage& operator<<(std::string_view text);
  LogMessage& operator<<(std::int32_t value);

  // The message so far; valid until the next piece is added.
  std::string_view Text() const;

 private:
  static constexpr std::size_t kInlineBytes = 192;

  void Append(std::string_view text);

  std::array<char, kInlineBytes> inline_;
  std::size_t length_ = 0;  // of the text in inline_
  std::string spilled_;     // the whole text, once it has outgrown inline_
  bool spilled_over_ = false;
};

}  // namespace keldane
