/*
 * Gathers message pieces in a fixed array and moves to a string at the first piece that does not
 * fit.
 */
#include "log/log_message.h"

#include <charconv>
#include <cstring>

namespace keldane {

void LogMessage::Append(std::string_view text) {
  if (!spilled_over_ && length_ + text.size() <= inline_.size()) {
    std::memcpy(inline_.data() + length_, text.data(), text.size());
    length_ += text.size();
    return;
  }
  // The array is copied over once. From then on even a short piece goes to the string, which keeps
  // the pieces in order.
  if (!spilled_over_) {
    spilled_.assign(inline_.data(), length_);
    spilled_over_ = true;
  }
  spilled_ += text;
}

LogMessage& LogMessage::operator<<(std::string_view text) {
  Append(text);
  return *this;
}

LogMessage& LogMessage::operator<<(std::int32_t value) {
  char digits[12];
  Append(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, value).ptr));
  return *this;
}

std::string_view LogMessage::Text() const {
  if (spilled_over_) return spilled_;
  return std::string_view(inline_.data(), length_);
}

}  // namespace keldane
