/*
 * Runs a population of clients against a child server from a single poll loop and then decides
 * whether the server kept its resources in bounds. Each pass opens missing clients, reads their
 * sockets, lets those that are due act, drops the finished ones and feeds session removals from
 * the log to the registry check. A client's phase and due time drive what it does next, and its
 * socket is closed in one place, which also keeps the login count and the registry check right. A
 * baseline sample precedes the load and a last one follows the teardown; the verdict compares them
 * and looks for growth in between.
 */
#include "soak.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

#include "json/decode_error.h"
#include "loopback.h"
#include "protocol/packet.h"
#include "protocol/records.h"
#include "simulation/level.h"
#include "test_client.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;
using namespace harness;

constexpr int kIdleTimeoutSeconds = 15;  // the server's INACTIVE_TIMEOUT
// Logins waiting for a reply at one time; at this number Spawn opens nothing until one is answered
// or given up.
constexpr int kLoginsInFlight = 100;
constexpr int kSpawnsPerPass = 50;  // new connections per pass of the event loop
constexpr int kMaxSwitchRequests = 4;
constexpr auto kLoginPatience = 60s;
// The server's 15 s and a minute of slack, 75 s in all, before a silent client counts as a missed
// time-out.
constexpr auto kTimeoutPatience = std::chrono::seconds(kIdleTimeoutSeconds) + 60s;
constexpr auto kTeardownPatience = 60s;
// Headroom beyond one socket per session: 2000 sessions ask for 2256 descriptors.
constexpr std::size_t kSpareDescriptors = 256;
// New clients take the source addresses 127.0.0.1 to .40 in turn, so that
// each address holds about a fortieth of the sessions, well under the
// server's default MAX_SESSIONS_PER_ADDRESS.
constexpr std::uint64_t kSourceHosts = 40;

// A non-blocking connection to the server from 127.0.0.`source_host`; -1
// when connecting fails.
int Connect(std::uint16_t port, std::uint8_t source_host) {
  const int fd = ConnectLoopback(port, source_host);
  // Receive reads until the socket has nothing left, so a blocking socket would stall the only
  // thread that serves the clients.
  if (fd >= 0 && fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Each switch gets two frames, one per value of diverging, so Act can pick a random change with a
// single index.
Soak::Frames::Frames() : login(LoginFrame()), update(SnapshotRequestFrame()) {
  for (const level::SwitchDefinition& item : level::kSwitches) {
    for (bool diverging : {false, true}) switches.push_back(SetSwitchFrame(item.Id, diverging));
  }
}

Soak::Soak(const Options& options)
    : options_(options), random_(options.seed), port_(FreeLoopbackPort()) {}

int Soak::Run() {
  Start();
  Loop();
  // After an early exit there is no server left to tear down or measure, so the run fails here
  // without a verdict on its samples.
  if (!server_->Running()) {
    ReportExit();
    return 1;
  }
  Teardown();
  return Verdict() ? 0 : 1;
}

void Soak::Start() {
  const std::size_t needed = static_cast<std::size_t>(options_.sessions) + kSpareDescriptors;
  if (const std::size_t limit = RaiseDescriptorLimit(); limit < needed) {
    throw std::runtime_error(std::to_string(options_.sessions) + " sessions need about " +
                             std::to_string(needed) + " descriptors; the hard limit is " +
                             std::to_string(limit));
  }
  ServerProcess::Options server;
  server.environment =
      TestEnvironment(port_, {{"INACTIVE_TIMEOUT", std::to_string(kIdleTimeoutSeconds)}});
  server.listening_port = port_;
  server.keep_lines = false;
  // Runs on the server's reader thread. server_ is declared after log_ and is therefore destroyed
  // first, while the follower it calls still exists.
  server.on_line = [this](std::string_view line) { log_.OnLine(line); };
  server_.emplace(std::move(server));
  std::this_thread::sleep_for(200ms);  // the probe connection comes and goes

  csv_.open(options_.csv);
  if (!csv_) throw std::runtime_error("cannot write " + options_.csv);
  WriteCsvHeader(csv_);
  std::printf("keldane-soak: %d sessions for %lld s, server pid %d on 127.0.0.1:%u, CSV %s\n",
              options_.sessions, static_cast<long long>(options_.duration.count()), server_->Pid(),
              static_cast<unsigned>(port_), options_.csv.c_str());
  // Must be set before Record, because TakeSample measures elapsed time from it.
  start_ = Clock::now();
  // The baseline, taken before any client connects; Verdict holds the final descriptor count
  // against it.
  Record();
}

void Soak::Loop() {
  const Clock::time_point end = start_ + options_.duration;
  Clock::time_point next_sample = start_ + options_.sample_every;
  std::vector<pollfd> polled;
  while (Clock::now() < end && server_->Running()) {
    Clock::time_point now = Clock::now();
    // The limit per pass lets connected clients be served while the population builds up. It
    // counts attempts, so failing connections cannot keep the loop here.
    for (int i = 0; i < kSpawnsPerPass && static_cast<int>(clients_.size()) < options_.sessions;
         ++i) {
      Spawn(now);
    }
    polled.clear();
    // polled[i] belongs to clients_[i]. No client is added or removed until the erase below, which
    // keeps the indices in step.
    for (const Client& client : clients_) polled.push_back({client.fd, POLLIN, 0});
    // The 20 ms limit brings the loop round to clients whose due time has come even when no socket
    // has data. An interrupted wait is not an error.
    if (poll(polled.data(), polled.size(), 20) < 0 && errno != EINTR) {
      throw std::runtime_error("poll failed");
    }
    now = Clock::now();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      // Reading comes first, so that a login reply already waiting is taken before Act checks the
      // deadline.
      if (polled[i].revents != 0) Receive(clients_[i], now);
      Act(clients_[i], now);
    }
    // Finished clients are only marked until now, since erasing them inside the loop would shift
    // the others away from their poll entries.
    std::erase_if(clients_, [](const Client& client) { return client.gone; });
    FollowLog();
    if (now >= next_sample && server_->Running()) {
      Record();
      // Steps from the planned time and not from now, so a slow pass does not shift the later
      // samples.
      next_sample += options_.sample_every;
      // The baseline is sample 1, so a line is printed at samples 7, 13, 19 and so on: every 30 s
      // with the default interval of 5 s.
      if (samples_.size() % 6 == 1) {
        const Sample& sample = samples_.back();
        std::printf(
            "%6.0f s  rss %6ld KiB  fds %5d  threads %2d  clients %5d  logins %7ld  "
            "lingering %d  faults %ld\n",
            sample.elapsed, sample.rss_kib, sample.fds, sample.threads, sample.clients,
            sample.counters.logins, sample.lingering, sample.counters.faults);
        std::fflush(stdout);
      }
    }
  }
}

void Soak::ReportExit() {
  std::printf("\nTHE SERVER HAS EXITED after %.0f s (%s); its last lines:\n",
              Seconds(Clock::now() - start_), server_->Ending().c_str());
  for (const std::string& line : log_.LastLines()) std::printf("  %s\n", line.c_str());
  std::printf("verdict:    FAIL\n");
}

void Soak::Teardown() {
  const Clock::time_point closing = Clock::now();
  // Finish enters each client that has a ticket as closed, and the loop below waits for the log to
  // report their removals.
  for (Client& client : clients_) Finish(client, closing);
  clients_.clear();
  const Clock::time_point deadline = closing + kTeardownPatience;
  // Sessions left when the deadline passes stay in the registry check and fail the run in Verdict.
  while (registry_.Open() > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    FollowLog();
  }
  std::this_thread::sleep_for(500ms);  // the last handlers finish after their log line
  FollowLog();
  // Kept out of samples_, so the figures after the load affect neither the peaks nor the growth
  // means.
  after_ = TakeSample();
  WriteCsvRow(csv_, after_);
}

bool Soak::Verdict() {
  const std::vector<std::string> complaints = log_.Complaints();
  const Counters& c = counters_;
  // Start has always recorded one sample by now, so front() is valid.
  const Sample& baseline = samples_.front();
  std::printf("\nsessions:   %ld logins, %ld snapshots answered, %ld switch requests\n", c.logins,
              c.snapshots, c.switch_requests);
  std::printf("endings:    %ld closed, %ld reset, %ld timed out by the server\n", c.closes,
              c.resets, c.timeouts);
  std::printf(
      "faults:     %ld connect, %ld login, %ld unexpected close, %ld missed time-out, "
      "%ld send (not held against the run)\n",
      c.connect_failures, c.login_failures, c.unexpected_closes, c.missed_timeouts,
      c.send_failures);
  long rss_max = 0;
  int fds_max = 0, threads_max = 0;
  for (const Sample& s : samples_) {
    rss_max = std::max(rss_max, s.rss_kib);
    fds_max = std::max(fds_max, s.fds);
    threads_max = std::max(threads_max, s.threads);
  }
  std::printf(
      "server:     before: rss %ld KiB, %d fds, %d threads; peak: rss %ld KiB, %d fds, "
      "%d threads; after teardown: rss %ld KiB, %d fds, %d threads\n",
      baseline.rss_kib, baseline.fds, baseline.threads, rss_max, fds_max, threads_max,
      after_.rss_kib, after_.fds, after_.threads);
  std::printf("registry:   %zu sessions still registered after every connection closed\n",
              registry_.Open());
  std::printf("server log: %zu WARN/ERROR lines\n", complaints.size());
  for (std::size_t i = 0; i < complaints.size() && i < 10; ++i) {
    std::printf("  %s\n", complaints[i].c_str());
  }
  // A fifth of the run but at least 30 s: a run of 180 s skips 36 s, one of 100 s skips 30 s.
  const double warm_up = std::max(30.0, 0.2 * Seconds(options_.duration));
  // Called before the combined test below, so its table is printed even when another condition
  // already fails the run.
  const bool growing = Growing(samples_, warm_up);
  const bool clean = server_->Running() && !growing && registry_.Open() == 0 &&
                     after_.fds <= baseline.fds && complaints.empty();
  std::printf("verdict:    %s\n", clean ? "PASS" : "FAIL");
  return clean;
}

void Soak::Spawn(Clock::time_point now) {
  if (logging_in_ >= kLoginsInFlight) return;
  Client client;
  // The remainder runs from 0 to 39, so the last byte of the address runs from 1 to 40. Failed
  // attempts advance the turn too.
  client.fd = Connect(port_, static_cast<std::uint8_t>(1 + spawns_++ % kSourceHosts));
  if (client.fd < 0) return Fault(counters_.connect_failures);
  client.due = now + kLoginPatience;
  // Counted before the login is sent, because a failed send goes through Finish, which takes the
  // count down again.
  ++logging_in_;
  clients_.push_back(std::move(client));
  Send(clients_.back(), frames_.login);
}

void Soak::Send(Client& client, const std::string& frame) {
  if (client.gone) return;
  // A partial write counts as a failure too: nothing keeps the rest of a frame for later.
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the process.
  if (send(client.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
      static_cast<ssize_t>(frame.size())) {
    Fault(counters_.send_failures);
    Finish(client, Clock::now());
  }
}

void Soak::Finish(Client& client, Clock::time_point now, bool reset) {
  // Makes a second call harmless: the descriptor is closed once, and its number may already belong
  // to a newer connection.
  if (client.gone) return;
  if (reset) {
    // Lingering with a time of zero makes close() drop the connection with an RST instead of the
    // usual orderly shutdown.
    linger abrupt{1, 0};
    setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof(abrupt));
  }
  close(client.fd);
  client.gone = true;
  if (client.phase == Phase::LoggingIn) --logging_in_;
  // Without a ticket there is no id to look for in the server's log.
  if (!client.ticket.empty()) registry_.Closed(client.ticket, now);
}

void Soak::Receive(Client& client, Clock::time_point now) {
  char chunk[8192];
  for (;;) {
    ssize_t count = recv(client.fd, chunk, sizeof(chunk), 0);
    if (count > 0) {
      client.buffer.append(chunk, static_cast<std::size_t>(count));
      continue;
    }
    // The socket is drained for now, so go on to the lines received.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Closed or reset by the server.
    if (client.phase == Phase::Silent) {
      // A silent client is waiting for just this, so it is not a fault.
      ++counters_.timeouts;
    } else if (client.phase == Phase::LoggingIn) {
      Fault(counters_.login_failures);
    } else {
      Fault(counters_.unexpected_closes);
    }
    return Finish(client, now);
  }
  std::size_t start = 0, end;
  // Hands on whole lines only; an unfinished one stays in the buffer for the next read. The views
  // point into the buffer, so it is trimmed only after the loop.
  while (!client.gone && (end = client.buffer.find('\n', start)) != std::string::npos) {
    OnLine(client, std::string_view(client.buffer).substr(start, end - start), now);
    start = end + 1;
  }
  client.buffer.erase(0, start);
}

void Soak::OnLine(Client& client, std::string_view line, Clock::time_point now) {
  std::optional<Packet> packet;
  try {
    packet = DecodePacket(line);
  } catch (const DecodeError&) {
    return Fault(counters_.unexpected_closes);
  }
  if (!packet) return;
  if (client.phase == Phase::LoggingIn && packet->Type == PacketType::AuthResponse) {
    std::optional<AuthResponsePacket> reply = packet->GetData<AuthResponsePacket>();
    if (!reply || !reply->Ticket) return Fault(counters_.login_failures);
    client.ticket = *reply->Ticket;
    // With the phase changed, Finish no longer lowers logging_in_, so the login's place is given
    // back exactly once, here.
    client.phase = Phase::Active;
    --logging_in_;
    ++counters_.logins;
    // Due at once: Act runs next in the same pass and sends the first request.
    client.due = now;
    client.ends_at = now + Between<std::chrono::milliseconds>(10s, 60s);
    const int roll = std::uniform_int_distribution<int>(0, 3)(random_);
    // Rolls 0 and 1 close, 2 resets and 3 falls silent, which is a half, a quarter and a quarter
    // of the clients.
    client.ending = roll < 2 ? Ending::Close : roll == 2 ? Ending::Reset : Ending::Silence;
  } else if (packet->Type == PacketType::StateUpdate) {
    ++counters_.snapshots;
  }
}

void Soak::Act(Client& client, Clock::time_point now) {
  if (client.gone || now < client.due) return;
  // In the two waiting phases, reaching the due time means the server did not answer or close in
  // time; for an active client it is just the next step.
  switch (client.phase) {
    case Phase::LoggingIn:
      Fault(counters_.login_failures);
      return Finish(client, now);
    case Phase::Silent:
      Fault(counters_.missed_timeouts);
      return Finish(client, now);
    case Phase::Active:
      break;
  }
  // Looked at only when a request is due, so a client may outlive ends_at by up to about a request
  // interval.
  if (now >= client.ends_at) {
    switch (client.ending) {
      case Ending::Close:
        ++counters_.closes;
        return Finish(client, now);
      case Ending::Reset:
        ++counters_.resets;
        return Finish(client, now, true);
      case Ending::Silence:
        client.phase = Phase::Silent;
        client.due = now + kTimeoutPatience;
        return;
    }
  }
  // One request in four asks for a switch change until the client has used its four; after that it
  // asks only for snapshots.
  const bool move_switch = client.switch_requests < kMaxSwitchRequests &&
                           std::uniform_int_distribution<int>(0, 3)(random_) == 0;
  if (move_switch) {
    ++client.switch_requests;
    ++counters_.switch_requests;
    Send(client, frames_.switches[std::uniform_int_distribution<std::size_t>(
                     0, frames_.switches.size() - 1)(random_)]);
  } else {
    Send(client, frames_.update);
  }
  client.due = now + Between<std::chrono::milliseconds>(500ms, 1500ms);
}

void Soak::FollowLog() {
  // The ids are taken out under the follower's lock, so registry_ is touched by the soak's thread
  // alone and needs no lock.
  for (const std::string& ticket : log_.TakeRemoved()) registry_.Removed(ticket);
}

Sample Soak::TakeSample() {
  const Clock::time_point now = Clock::now();
  const pid_t pid = server_->Pid();
  const ProcessSample status = SampleStatus(pid);
  Sample sample;
  sample.elapsed = Seconds(now - start_);
  sample.rss_kib = status.rss_kib;
  sample.threads = status.threads;
  sample.fds = static_cast<int>(OpenDescriptors(pid));
  sample.clients = static_cast<int>(clients_.size());
  // Counts active and silent clients alike, since both have had their login answered.
  sample.logged_in =
      static_cast<int>(std::count_if(clients_.begin(), clients_.end(),
                                     [](const Client& c) { return c.phase != Phase::LoggingIn; }));
  sample.lingering = registry_.Lingering(now);
  sample.counters = counters_;
  return sample;
}

void Soak::Record() {
  samples_.push_back(TakeSample());
  WriteCsvRow(csv_, samples_.back());
}

}  // namespace keldane::bench
