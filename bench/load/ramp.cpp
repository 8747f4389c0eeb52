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
#include "on_threads.h"
#include "protocol/packet.h"
#include "source_address.h"
#include "test_client.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kLoginRound = 100;  // clients connected and answered per round and group
constexpr auto kPatience = 120s;  // for a round of logins, or one answer

// The first bytes of the answers the clients wait for: a snapshot and a login
// reply. Anything else (a flag packet, say) is not an answer.
constexpr std::string_view kSnapshotStart = "{\"Type\":2,";
constexpr std::string_view kLoginReplyStart = "{\"Type\":5,";

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

}  // namespace

// One epoll loop and its clients. Used by one thread at a time.
class Ramp::Group {
 public:
  Group(std::uint16_t port, std::size_t index, std::size_t groups, std::size_t first_client)
      : port_(port),
        index_(index),
        groups_(groups),
        first_client_(first_client),
        login_(harness::LoginFrame()),
        request_(harness::SnapshotRequestFrame()),
        pair_(request_ + request_),
        epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) Fail("epoll_create1 failed");
  }
  ~Group() {
    for (Client& client : clients_) close(client.fd);
    close(epoll_);
  }
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  std::size_t Size() const { return clients_.size(); }
  std::size_t Awaiting() const { return awaiting_; }

  // Logs clients in until the group holds `count`; the login round trips.
  std::vector<Clock::duration> LogInUpTo(std::size_t count, Clock::time_point deadline) {
    std::vector<Clock::duration> latencies;
    while (clients_.size() < count) {
      if (Clock::now() > deadline) Fail("the logins took too long");
      const std::size_t from = clients_.size();
      const std::size_t round = std::min<std::size_t>(kLoginRound, count - from);
      for (std::size_t i = 0; i < round; ++i) {
        const std::size_t global = first_client_ + (from + i) * groups_ + index_;
        const int fd = harness::ConnectLoopback(port_, SourceHostOf(global));
        if (fd < 0) Fail("connecting client " + std::to_string(global) + " failed");
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{.events = EPOLLIN, .data = {.u64 = clients_.size()}};
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
        clients_.emplace_back().fd = fd;
      }
      for (std::size_t i = from; i < clients_.size(); ++i) Send(clients_[i], login_, 1);
      if (!AwaitAnswers(latencies, Clock::now() + kPatience)) Fail("a login was not answered");
    }
    return latencies;
  }

  // Sends one request (or a pair in one write) on client `i` and waits for
  // the answers; the time to the last of them.
  Clock::duration AskAndWait(std::size_t i, bool pair) {
    std::vector<Clock::duration> latencies;
    Send(clients_[i], pair ? pair_ : request_, pair ? 2 : 1);
    if (!AwaitAnswers(latencies, Clock::now() + kPatience)) Fail("a snapshot was not answered");
    return *std::max_element(latencies.begin(), latencies.end());
  }

  // The group's part of Ramp::Poll: its client k asks at the moment of the
  // period that the whole ramp's client k * groups + index has.
  int Poll(Clock::duration period, Clock::time_point start, Clock::duration window,
           std::size_t total, std::vector<Clock::duration>& latencies) {
    for (Client& client : clients_) client.train_a.Reset();
    const Clock::time_point end = start + window;
    std::size_t next = 0;
    Clock::time_point round = start;
    int skipped = 0;
    for (Clock::time_point now = Clock::now(); now < end && !clients_.empty(); now = Clock::now()) {
      for (;;) {
        const Clock::time_point due = round + period * (next * groups_ + index_) / total;
        if (due > now || due >= end) break;
        Client& client = clients_[next];
        if (client.awaiting > 0) {
          ++skipped;
        } else {
          Send(client, request_, 1);
        }
        if (++next == clients_.size()) next = 0, round += period;
      }
      Pump(1ms, latencies);
    }
    AwaitAnswers(latencies, Clock::now() + 5s);
    return skipped;
  }

  void AddTicksPerSecond(std::vector<double>& rates) const {
    for (const Client& client : clients_) {
      if (const std::optional<double> rate = client.train_a.TicksPerSecond()) {
        rates.push_back(*rate);
      }
    }
  }

 private:
  // One logged-in client: its socket, what it has read but not yet split into
  // lines, its requests in flight, and train A's travel.
  struct Client {
    int fd = -1;
    std::string buffer;
    Clock::time_point sent;
    int awaiting = 0;
    TrainTravel train_a;
  };

  void Send(Client& client, const std::string& frame, int answers) {
    client.sent = Clock::now();
    client.awaiting += answers;
    awaiting_ += static_cast<std::size_t>(answers);
    if (send(client.fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size())) {
      Fail("a request could not be sent");
    }
  }

  // Reads what `client` has been sent and takes the answers in it; false
  // when the server closed the connection.
  bool Receive(Client& client, Clock::time_point now, std::vector<Clock::duration>& latencies) {
    char chunk[16384];
    for (;;) {
      const ssize_t count = recv(client.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (count == 0) return false;
      if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      client.buffer.append(chunk, static_cast<std::size_t>(count));
      std::size_t start = 0;
      std::size_t end;
      while ((end = client.buffer.find('\n', start)) != std::string::npos) {
        const std::string_view line = std::string_view(client.buffer).substr(start, end - start);
        start = end + 1;
        const bool snapshot = line.starts_with(kSnapshotStart);
        if (client.awaiting == 0 || !(snapshot || line.starts_with(kLoginReplyStart))) continue;
        if (snapshot && client.train_a.Wants(now)) NoteTrainA(client, line, now);
        --client.awaiting;
        --awaiting_;
        latencies.push_back(now - client.sent);
      }
      client.buffer.erase(0, start);
      // Between answers a client holds no buffer: a driver of many sessions
      // would otherwise keep a snapshot's worth of memory for each.
      if (client.buffer.empty()) std::string().swap(client.buffer);
    }
  }

  static void NoteTrainA(Client& client, std::string_view line, Clock::time_point now) {
    try {
      if (const std::optional<Packet> packet = DecodePacket(line)) {
        if (const auto snapshot = packet->GetData<ClientGameStateUpdate>()) {
          client.train_a.Note(*snapshot, now);
        }
      }
    } catch (const DecodeError&) {
      // answered all the same, and train A not followed
    }
  }

  // Waits up to `wait` for answers and takes those that came.
  void Pump(Clock::duration wait, std::vector<Clock::duration>& latencies) {
    epoll_event events[256];
    const int timeout =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    const int ready = epoll_wait(epoll_, events, 256, timeout);
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < ready; ++i) {
      if (!Receive(clients_[events[i].data.u64], now, latencies)) {
        Fail("the server closed a session");
      }
    }
  }

  // Waits until no client awaits an answer; false when `deadline` came first.
  bool AwaitAnswers(std::vector<Clock::duration>& latencies, Clock::time_point deadline) {
    while (awaiting_ > 0) {
      if (Clock::now() >= deadline) return false;
      Pump(10ms, latencies);
    }
    return true;
  }

  const std::uint16_t port_;
  const std::size_t index_;
  const std::size_t groups_;
  const std::size_t first_client_;  // the number of this ramp's first client
  const std::string login_;
  const std::string request_;
  const std::string pair_;
  int epoll_ = -1;
  std::vector<Client> clients_;
  std::size_t awaiting_ = 0;  // answers still due
};

Ramp::Ramp(std::uint16_t port, std::size_t loops, std::size_t first_client) {
  const std::size_t groups = std::max<std::size_t>(1, loops);
  for (std::size_t i = 0; i < groups; ++i) {
    groups_.push_back(std::make_unique<Group>(port, i, groups, first_client));
  }
}

Ramp::~Ramp() = default;

LoginFigures Ramp::LogInUpTo(int sessions) {
  const std::size_t before = clients_;
  const std::size_t after = std::max(clients_, static_cast<std::size_t>(sessions));
  std::vector<std::vector<Clock::duration>> latencies(groups_.size());
  const Clock::time_point start = Clock::now();
  OnThreads(groups_.size(), [&](std::size_t g) {
    // Client i is in group i % groups: this group's share of the first `after`.
    const std::size_t count = (after + groups_.size() - 1 - g) / groups_.size();
    latencies[g] = groups_[g]->LogInUpTo(count, start + kPatience);
  });
  clients_ = after;
  std::vector<Clock::duration> all;
  for (const auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
  return LoginFigures{static_cast<double>(after - before) / Seconds(Clock::now() - start),
                      PercentileMs(all, 0.99)};
}

std::vector<Clock::duration> Ramp::PollOneAtATime(int count) {
  std::vector<Clock::duration> latencies;
  for (int i = 0; i < count; ++i) {
    const std::size_t client = static_cast<std::size_t>(i) * 7919 % clients_;
    latencies.push_back(
        groups_[client % groups_.size()]->AskAndWait(client / groups_.size(), false));
  }
  return latencies;
}

std::vector<Clock::duration> Ramp::PollPipelinedPairs(int count) {
  std::vector<Clock::duration> latencies;
  for (int i = 0; i < count; ++i) {
    const std::size_t client = static_cast<std::size_t>(i) * 7919 % clients_;
    latencies.push_back(
        groups_[client % groups_.size()]->AskAndWait(client / groups_.size(), true));
  }
  return latencies;
}

int Ramp::Poll(Clock::duration period, Clock::duration window,
               std::vector<Clock::duration>& latencies) {
  std::vector<std::vector<Clock::duration>> parts(groups_.size());
  std::vector<int> skipped(groups_.size());
  const Clock::time_point start = Clock::now();
  OnThreads(groups_.size(), [&](std::size_t g) {
    skipped[g] = groups_[g]->Poll(period, start, window, clients_, parts[g]);
  });
  int total = 0;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    latencies.insert(latencies.end(), parts[g].begin(), parts[g].end());
    total += skipped[g];
  }
  return total;
}

std::vector<double> Ramp::TicksPerSecond() const {
  std::vector<double> rates;
  for (const auto& group : groups_) group->AddTicksPerSecond(rates);
  return rates;
}

std::size_t Ramp::Awaiting() const {
  std::size_t awaiting = 0;
  for (const auto& group : groups_) awaiting += group->Awaiting();
  return awaiting;
}

}  // namespace keldane::bench
