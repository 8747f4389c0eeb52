#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace keldane {

// How many CPUs the process can use at once: the CPUs its affinity mask
// allows (taskset, a container's cpuset, systemd's CPUAffinity=), no more
// than its cgroup's CPU quota grants, rounded up (a container's CPU limit,
// systemd's CPUQuota=), and at least 1. The worker pool makes one worker per
// usable CPU: a worker per CPU of the host, where a container may use two,
// would only wake more threads than can run.
std::size_t UsableCpus();

// The CPUs a cgroup v2 `cpu.max` text grants ("200000 100000": 2, "150000
// 100000": 1.5), or nullopt when it sets no quota ("max 100000") or does not
// parse.
std::optional<double> CpuQuotaOf(std::string_view cpu_max);

}  // namespace keldane
