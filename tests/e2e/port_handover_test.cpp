// A restart on one host with REUSE_PORT: a new server listens on the port of
// one that drains, and no client that logs in meanwhile is refused.
//
// The kernel resets a connection that reaches a listener of a shared port
// just as it closes, unless net.ipv4.tcp_migrate_req hands it to another
// listener. The tests set that per network namespace, so each runs its
// thread (with the servers and clients it starts) in a namespace of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "loopback.h"
#include "server_log.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// The calling thread, and the threads and processes it starts, in a network
// namespace of its own with its loopback up and net.ipv4.tcp_migrate_req as
// given; back in the thread's first namespace when the object goes. Needs
// CAP_SYS_ADMIN (root), which the project's machines and CI have.
class PrivateNetwork {
 public:
  explicit PrivateNetwork(bool migrate_requests) {
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || unshare(CLONE_NEWNET) != 0) {
      throw std::runtime_error(std::string("no network namespace of its own: ") +
                               std::strerror(errno) + " (this test needs CAP_SYS_ADMIN)");
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
    if (fd >= 0) close(fd);
    std::ofstream setting("/proc/sys/net/ipv4/tcp_migrate_req");
    setting << (migrate_requests ? 1 : 0) << std::flush;
    if (!up || !setting) throw std::runtime_error("the private network could not be set up");
  }
  ~PrivateNetwork() {
    setns(original_, CLONE_NEWNET);
    close(original_);
  }
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

 private:
  int original_ = -1;
};

// A client that logs in every 50 ms, each time on a new connection, until it
// is stopped (or has tried 600 times), and counts the logins that failed.
class LoginEvery50Ms {
 public:
  explicit LoginEvery50Ms(std::uint16_t port)
      : thread_([this, port] {
          for (int i = 0; i < 600 && !stop_; ++i) {
            if (ConnectAndLogin(port, 1, Clock::now() + kPatience)) {
              ++succeeded_;
            } else {
              ++failed_;
            }
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~LoginEvery50Ms() { Stop(); }

  // Waits until `count` more logins have been tried, or the patience is out.
  void WaitForMore(int count) const {
    const int target = Tried() + count;
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (Tried() < target && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Succeeded() const { return succeeded_; }
  int Failed() const { return failed_; }

 private:
  int Tried() const { return succeeded_ + failed_; }

  std::atomic<bool> stop_ = false;
  std::atomic<int> succeeded_ = 0;
  std::atomic<int> failed_ = 0;
  std::thread thread_;
};

TEST(PortHandover, ANewServerTakesOverWhileTheOldDrainsAndNoLoginFails) {
  const PrivateNetwork network(true);
  const std::uint16_t port = FreeLoopbackPort();
  const Environment environment = TestEnvironment(port, {{"REUSE_PORT", "1"}});
  TestServer old_server(environment, port);
  TestServer new_server(environment, std::nullopt);  // the port answers already
  LoginEvery50Ms logins(port);

  // The kernel spreads the logins over both: wait until each has had some.
  ASSERT_TRUE(old_server.WaitForLineStartingWith(kSessionStarted).has_value());
  ASSERT_TRUE(new_server.WaitForLineStartingWith(kSessionStarted).has_value());

  kill(old_server.Pid(), SIGTERM);
  EXPECT_EQ(old_server.WaitForExit(), 0);
  logins.WaitForMore(5);  // served by the new server alone
  logins.Stop();

  EXPECT_EQ(logins.Failed(), 0);
  EXPECT_GE(logins.Succeeded(), 7);
  EXPECT_TRUE(old_server.LinesStartingWith(kQueuedConnectionsReset).empty());
}

TEST(PortHandover, SaysWhenTheKernelResetsWhatAClosingListenerHolds) {
  const PrivateNetwork network(false);
  const std::uint16_t port = FreeLoopbackPort();
  TestServer shared(TestEnvironment(port, {{"REUSE_PORT", "1"}}), port);
  EXPECT_TRUE(shared.WaitForLineStartingWith(kQueuedConnectionsReset).has_value());

  const std::uint16_t other_port = FreeLoopbackPort();
  TestServer alone(TestEnvironment(other_port), other_port);
  kill(alone.Pid(), SIGTERM);
  EXPECT_EQ(alone.WaitForExit(), 0);  // every line it wrote is in
  EXPECT_TRUE(alone.LinesStartingWith(kQueuedConnectionsReset).empty());
}

}  // namespace
}  // namespace keldane::testing
