// SPDX-License-Identifier: BSD-3-Clause
#include "cpu_budget.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace flacdec_cli {

namespace {

// One cgroup hierarchy that can hold a CPU quota: where it is mounted, the
// cgroup the mount shows at that place, and this process's cgroup in it.
struct Hierarchy {
    bool v2 = false;
    std::string mountPoint, mountRoot = "/", path;
};

std::vector<std::string> split(const std::string &s, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, by)) parts.push_back(part);
    return parts;
}

// The lines of /proc/self/cgroup: "0::/path" (v2), "N:cpu,cpuacct:/path" (v1).
void read_membership(const std::string &root, Hierarchy &v2, Hierarchy &v1) {
    std::ifstream self(root + "/proc/self/cgroup");
    std::string line;
    while (std::getline(self, line)) {
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            v2.path = path;
        } else {
            for (const std::string &c : split(controllers, ','))
                if (c == "cpu") v1.path = path;
        }
    }
}

// Mount points from /proc/self/mountinfo: "ID PARENT DEV ROOT POINT OPTS ...
// - TYPE SOURCE SUPEROPTS". Without it, the usual places.
void read_mounts(const std::string &root, Hierarchy &v2, Hierarchy &v1) {
    std::ifstream mounts(root + "/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        const std::vector<std::string> f = split(line, ' ');
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
        const std::string &type = dash[1];
        if (type == "cgroup2" && v2.mountPoint.empty()) {
            v2.mountRoot = f[3];
            v2.mountPoint = f[4];
        } else if (type == "cgroup" && v1.mountPoint.empty()) {
            for (const std::string &o : split(dash[3], ','))
                if (o == "cpu") {
                    v1.mountRoot = f[3];
                    v1.mountPoint = f[4];
                }
        }
    }
    if (v2.mountPoint.empty()) v2.mountPoint = "/sys/fs/cgroup";
    if (v1.mountPoint.empty()) v1.mountPoint = "/sys/fs/cgroup/cpu";
}

unsigned cpus_of(unsigned long long quota, unsigned long long period) {
    if (period == 0) return 0;
    const unsigned long long n = std::max<unsigned long long>(1, (quota + period - 1) / period);
    return static_cast<unsigned>(std::min<unsigned long long>(n, 1u << 20));
}

// cpu.max: "max PERIOD" or "QUOTA PERIOD".
unsigned v2_limit(const std::string &dir) {
    std::ifstream f(dir + "/cpu.max");
    std::string quota;
    unsigned long long period = 0;
    if (!(f >> quota >> period) || quota == "max" || quota.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return cpus_of(std::strtoull(quota.c_str(), nullptr, 10), period);
}

// cpu.cfs_quota_us (-1: none) over cpu.cfs_period_us.
unsigned v1_limit(const std::string &dir) {
    std::ifstream q(dir + "/cpu.cfs_quota_us"), p(dir + "/cpu.cfs_period_us");
    long long quota = -1;
    unsigned long long period = 0;
    if (!(q >> quota) || !(p >> period) || quota <= 0) return 0;
    return cpus_of(static_cast<unsigned long long>(quota), period);
}

// The tightest quota from the process's cgroup up to the hierarchy's top
// as this mount shows it.
unsigned tightest(const std::string &root, const Hierarchy &h) {
    if (h.path.empty()) return 0;
    std::string path = h.path;
    // A mount of a cgroup below the top (a container's view) shows that
    // cgroup at its mount point.
    if (h.mountRoot != "/" && path.compare(0, h.mountRoot.size(), h.mountRoot) == 0)
        path = path.substr(h.mountRoot.size());
    if (path.empty() || path[0] != '/') path = "/" + path;
    unsigned limit = 0;
    for (;;) {
        const std::string dir = root + h.mountPoint + (path == "/" ? "" : path);
        const unsigned n = h.v2 ? v2_limit(dir) : v1_limit(dir);
        if (n != 0) limit = limit == 0 ? n : std::min(limit, n);
        if (path == "/") break;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return limit;
}

}  // namespace

unsigned cgroup_cpu_limit(const std::string &root) {
    Hierarchy v2, v1;
    v2.v2 = true;
    read_membership(root, v2, v1);
    read_mounts(root, v2, v1);
    const unsigned a = tightest(root, v2), b = tightest(root, v1);
    return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

unsigned usable_cpus() {
    unsigned n = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    const unsigned quota = cgroup_cpu_limit();
    if (quota != 0) n = std::min(n, quota);
    return std::max(1u, n);
}

}  // namespace flacdec_cli
