#include "ramp.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "json/decode_error.h"
#include "loopback.h"
#include "protocol/packet.h"
#include "test_client.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kLoginRound = 100;  // clients connected and answered per round
constexpr auto kPatience = 120s;  // for a round of logins, or one answer

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::optional<Packet> Decode(std::string_view line) {
  try {
    return DecodePacket(line);
  } catch (const DecodeError&) {
    return std::nullopt;  // not an envelope: skipped like any unwanted line
  }
}

}  // namespace

Ramp::Ramp(std::uint16_t port)
    : port_(port),
      login_(harness::LoginFrame()),
      request_(harness::SnapshotRequestFrame()),
      epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) Fail("epoll_create1 failed");
}

Ramp::~Ramp() {
  for (Client& client : clients_) close(client.fd);
  close(epoll_);
}

LoginFigures Ramp::LogInUpTo(int sessions) {
  std::vector<Clock::duration> latencies;
  const Clock::time_point start = Clock::now();
  const int before = static_cast<int>(clients_.size());
  while (static_cast<int>(clients_.size()) < sessions) {
    if (Clock::now() > start + kPatience) Fail("the logins took too long");
    const std::size_t from = clients_.size();
    const int round = std::min(kLoginRound, sessions - static_cast<int>(from));
    for (int i = 0; i < round; ++i) {
      const int fd = harness::ConnectLoopback(port_);
      if (fd < 0) Fail("connecting client " + std::to_string(clients_.size()) + " failed");
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      epoll_event event{.events = EPOLLIN, .data = {.u64 = clients_.size()}};
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
      clients_.emplace_back().fd = fd;
    }
    for (std::size_t i = from; i < clients_.size(); ++i) Send(clients_[i], login_);
    if (!AwaitAnswers(latencies, Clock::now() + kPatience)) Fail("a login was not answered");
  }
  return LoginFigures{(sessions - before) / Seconds(Clock::now() - start),
                      PercentileMs(latencies, 0.99)};
}

std::vector<Clock::duration> Ramp::PollOneAtATime(int count) {
  std::vector<Clock::duration> latencies;
  for (int i = 0; i < count; ++i) {
    Send(clients_[static_cast<std::size_t>(i) * 7919 % clients_.size()], request_);
    if (!AwaitAnswers(latencies, Clock::now() + kPatience)) Fail("a snapshot was not answered");
  }
  return latencies;
}

int Ramp::Poll(Clock::duration period, Clock::duration window,
               std::vector<Clock::duration>& latencies) {
  for (Client& client : clients_) client.train_a.Reset();
  const std::size_t count = clients_.size();
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + window;
  std::size_t next = 0;
  Clock::time_point round = start;
  int skipped = 0;
  for (Clock::time_point now = start; now < end; now = Clock::now()) {
    for (;;) {
      const Clock::time_point due = round + period * next / count;
      if (due > now || due >= end) break;
      Client& client = clients_[next];
      if (client.awaiting) {
        ++skipped;
      } else {
        Send(client, request_);
      }
      if (++next == count) next = 0, round += period;
    }
    Pump(1ms, latencies);
  }
  AwaitAnswers(latencies, Clock::now() + 5s);
  return skipped;
}

std::vector<double> Ramp::TicksPerSecond() const {
  std::vector<double> rates;
  for (const Client& client : clients_) {
    if (const std::optional<double> rate = client.train_a.TicksPerSecond()) rates.push_back(*rate);
  }
  return rates;
}

void Ramp::Send(Client& client, const std::string& frame) {
  client.sent = Clock::now();
  client.awaiting = true;
  ++awaiting_;
  if (send(client.fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(frame.size())) {
    Fail("a request could not be sent");
  }
}

bool Ramp::Receive(Client& client, Clock::time_point now, std::vector<Clock::duration>& latencies) {
  char chunk[16384];
  for (;;) {
    const ssize_t count = recv(client.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (count == 0) return false;
    if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    client.buffer.append(chunk, static_cast<std::size_t>(count));
    std::size_t start = 0;
    std::size_t end;
    while ((end = client.buffer.find('\n', start)) != std::string::npos) {
      const std::optional<Packet> packet =
          Decode(std::string_view(client.buffer).substr(start, end - start));
      start = end + 1;
      if (!packet || !client.awaiting) continue;
      if (packet->Type != PacketType::StateUpdate && packet->Type != PacketType::AuthResponse) {
        continue;  // a flag packet, say
      }
      if (packet->Type == PacketType::StateUpdate && client.train_a.Wants(now)) {
        try {
          if (const auto snapshot = packet->GetData<ClientGameStateUpdate>()) {
            client.train_a.Note(*snapshot, now);
          }
        } catch (const DecodeError&) {
          // answered all the same, and train A not followed
        }
      }
      client.awaiting = false;
      --awaiting_;
      latencies.push_back(now - client.sent);
    }
    client.buffer.erase(0, start);
  }
}

void Ramp::Pump(Clock::duration wait, std::vector<Clock::duration>& latencies) {
  epoll_event events[256];
  const int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
  const int ready = epoll_wait(epoll_, events, 256, timeout);
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < ready; ++i) {
    if (!Receive(clients_[events[i].data.u64], now, latencies)) {
      Fail("the server closed a session");
    }
  }
}

bool Ramp::AwaitAnswers(std::vector<Clock::duration>& latencies, Clock::time_point deadline) {
  while (awaiting_ > 0) {
    if (Clock::now() >= deadline) return false;
    Pump(10ms, latencies);
  }
  return true;
}

}  // namespace keldane::bench
