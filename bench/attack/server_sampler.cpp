#include "server_sampler.h"

#include <unistd.h>

#include <algorithm>

#include "process_stats.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kPeriod = 100ms;

double Mebibytes(long kib) { return static_cast<double>(kib) / 1024; }

}  // namespace

ServerSampler::ServerSampler(const harness::ServerProcess& server)
    : server_(server), thread_([this] { Run(); }) {}

ServerSampler::~ServerSampler() {
  stopping_ = true;
  thread_.join();
}

void ServerSampler::SampleNow() {
  const pid_t pid = server_.Pid();
  Sample sample;
  sample.time = Clock::now();
  sample.descriptors = OpenDescriptors(pid);
  sample.rss_kib = SampleStatus(pid).rss_kib;
  sample.cpu_seconds = CpuSeconds(pid);
  sample.harness_cpu_seconds = CpuSeconds(getpid());
  sample.log_lines = server_.LinesRead();
  sample.log_bytes = server_.BytesRead();
  std::lock_guard lock(mutex_);
  samples_.push_back(sample);
}

ServerFigures ServerSampler::Figures(Clock::time_point from, Clock::time_point to) const {
  std::lock_guard lock(mutex_);
  std::vector<Sample> window;
  std::copy_if(samples_.begin(), samples_.end(), std::back_inserter(window),
               [&](const Sample& sample) { return sample.time >= from && sample.time <= to; });
  ServerFigures figures;
  if (window.size() < 2) return figures;
  const Sample& first = window.front();
  const Sample& last = window.back();
  figures.seconds = Seconds(last.time - first.time);
  for (const Sample& sample : window) {
    figures.descriptors_max = std::max(figures.descriptors_max, sample.descriptors);
    figures.rss_max_mib = std::max(figures.rss_max_mib, Mebibytes(sample.rss_kib));
  }
  figures.rss_start_mib = Mebibytes(first.rss_kib);
  figures.rss_end_mib = Mebibytes(last.rss_kib);
  figures.cpu_seconds = last.cpu_seconds - first.cpu_seconds;
  figures.harness_cpu_seconds = last.harness_cpu_seconds - first.harness_cpu_seconds;
  figures.log_lines_per_second =
      static_cast<double>(last.log_lines - first.log_lines) / figures.seconds;
  figures.log_bytes_per_second =
      static_cast<double>(last.log_bytes - first.log_bytes) / figures.seconds;
  return figures;
}

void ServerSampler::Run() {
  while (!stopping_) {
    try {
      SampleNow();
    } catch (const std::exception&) {
      return;  // the server has gone
    }
    std::this_thread::sleep_for(kPeriod);
  }
}

}  // namespace keldane::bench
