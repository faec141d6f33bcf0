// SPDX-License-Identifier: BSD-3-Clause
// How many CPUs this process may keep busy: its affinity mask (which a
// cpuset narrows too) and the CPU quota of its cgroup, cgroup v2's cpu.max
// or v1's cpu.cfs_quota_us over cpu.cfs_period_us. A quota applies from
// every cgroup up the tree, so the tightest one counts; a fraction of a CPU
// is rounded up, since a thread over the quota only waits its turn.
#pragma once

#include <string>

namespace flacdec_cli {

// The CPUs the quota allows (0: no quota), reading /proc/self/cgroup,
// /proc/self/mountinfo and the cgroup files below `root` ("" is the real
// file system; tests lay a tree out elsewhere).
unsigned cgroup_cpu_limit(const std::string &root = "");

// The affinity mask's count, narrowed by the quota; at least 1.
unsigned usable_cpus();

}  // namespace flacdec_cli
