#include "net/handshake_limiter.h"

#include "net/address_blocks.h"

namespace keldane {

HandshakeLimiter::HandshakeLimiter(std::int32_t per_second, int ipv4_block, int ipv6_block)
    : per_second_(per_second), ipv4_block_(ipv4_block), ipv6_block_(ipv6_block) {}

bool HandshakeLimiter::Admit(const std::string& address, Clock::time_point now) {
  const std::string source = SourceBlock(address, ipv4_block_, ipv6_block_);
  std::lock_guard lock(mutex_);
  if (now - swept_ >= kWindow) {
    std::erase_if(sources_, [now](const auto& held) { return now - held.second.start >= kWindow; });
    swept_ = now;
  }
  Window& window = sources_.try_emplace(source, Window{now}).first->second;
  if (now - window.start >= kWindow) window = Window{now};
  if (window.started >= per_second_) return false;
  ++window.started;
  return true;
}

std::size_t HandshakeLimiter::SourceCount() const {
  std::lock_guard lock(mutex_);
  return sources_.size();
}

}  // namespace keldane
