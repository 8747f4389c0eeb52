#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace keldane::bench {

// Server CPU per request over rounds of requests: the server's CPU is read
// to the nanosecond before and after each round (CpuSecondsExact), and its
// idle rate over the round's wall time is taken off; the driver's own CPU
// is kept beside it.
class RoundCost {
 public:
  // `idle_rate`: the server's CPU seconds per second with nothing asked.
  RoundCost(pid_t server, double idle_rate) : server_(server), idle_rate_(idle_rate) {}

  // Runs `round`, which sends `requests` requests to the server and returns
  // once every one of them is answered.
  void Measure(std::size_t requests, const std::function<void()>& round);

  double IdleRate() const { return idle_rate_; }
  std::size_t Requests() const { return requests_; }
  double MicrosecondsPerRequest() const;
  double DriverMicrosecondsPerRequest() const;

 private:
  pid_t server_;
  double idle_rate_;
  double cpu_ = 0;         // server CPU seconds over the rounds, idle rate taken off
  double driver_cpu_ = 0;  // the driver's CPU seconds over the rounds
  std::size_t requests_ = 0;
};

}  // namespace keldane::bench
