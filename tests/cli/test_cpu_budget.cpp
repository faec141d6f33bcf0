// SPDX-License-Identifier: BSD-3-Clause
// The CPU quota that sets -j's default, read from cgroup files laid out in a
// folder of the test's own: v2's cpu.max and v1's CFS quota, fractions
// rounded up, the tightest cgroup up the tree, a container's mount of a
// cgroup below the top, missing and unreadable files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/cpu_budget.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"

namespace {

// Checks the quota lookup against made-up system trees, so the result doesn't depend on the
// machine that runs the tests. Each Quota is a table row: a set of files and the CPU count they
// should lead to. The parameterized test writes the files below a fresh root, hands that root to
// cgroup_cpu_limit and compares the answer. A last test asks the real system and can therefore
// check just a lower bound.
struct File {
    const char *path;  // below the tree's root
    const char *text;
};

struct Quota {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits and
    // underscores, as googletest requires.
    const char *name;
    std::vector<File> files;
    unsigned cpus;  // 0: no quota
};

void make_dirs(const std::string &path) {
    // Creates the parents from the top down and leaves out the last component, which is the file:
    // "/a/b/c" makes /a and then /a/b. The search starts at 1 to pass over the leading slash.
    // mkdir's result is ignored because files of one tree share folders that exist already.
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) ::mkdir(path.substr(0, at).c_str(), 0755);
}

// In a mountinfo line the fourth field is the part of the hierarchy that is mounted and the fifth
// is the mount point; the file system type follows the lone dash. Here the whole tree is mounted,
// so the files of cgroup /app are in /sys/fs/cgroup/app.
const char *const kV2Mounts = "25 1 0:23 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// In v1 the options at the end of a line name the controllers. cpuset is a controller apart from
// cpu, though the name begins the same, and the quota files of the cases below lie under the
// cpu,cpuacct mount.
const char *const kV1Mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "39 36 0:35 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n";

class CgroupQuota : public ::testing::TestWithParam<Quota> {};

TEST_P(CgroupQuota, GivesTheCpusItAllows) {
    const std::string root = flacdec_test::unique_temp_path(".cgroup");
    for (const File &f : GetParam().files) {
        const std::string path = root + f.path;
        make_dirs(path);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the lookup reads it.
        std::ofstream(path) << f.text;
    }
    EXPECT_EQ(flacdec_cli::cgroup_cpu_limit(root), GetParam().cpus);
}

// The expected count is quota divided by period, rounded up: 150000 / 100000 is 1.5 and gives 2,
// 20000 / 100000 is 0.2 and gives 1. Where several cgroups have a quota the smallest counts: 3 at
// /batch beats 8 at /batch/job/step, and with v1 at 5 and v2 at 2 the answer is 2. In the
// container case the mount shows /kubepods/pod1 as its top, so that part drops out of the path and
// c1 lies directly below the mount point.
INSTANTIATE_TEST_SUITE_P(
    Trees, CgroupQuota,
    ::testing::Values(
        Quota{"v2_no_quota",
              {{"/proc/self/cgroup", "0::/app\n"}, {"/proc/self/mountinfo", kV2Mounts},
               {"/sys/fs/cgroup/app/cpu.max", "max 100000\n"}},
              0},
        Quota{"v2_one_and_a_half_cpus_round_up",
              {{"/proc/self/cgroup", "0::/app\n"}, {"/proc/self/mountinfo", kV2Mounts},
               {"/sys/fs/cgroup/app/cpu.max", "150000 100000\n"}},
              2},
        Quota{"v2_below_one_cpu_is_one",
              {{"/proc/self/cgroup", "0::/app\n"}, {"/proc/self/mountinfo", kV2Mounts},
               {"/sys/fs/cgroup/app/cpu.max", "20000 100000\n"}},
              1},
        Quota{"v2_tighter_parent_wins",
              {{"/proc/self/cgroup", "0::/batch/job/step\n"}, {"/proc/self/mountinfo", kV2Mounts},
               {"/sys/fs/cgroup/batch/cpu.max", "300000 100000\n"},
               {"/sys/fs/cgroup/batch/job/cpu.max", "max 100000\n"},
               {"/sys/fs/cgroup/batch/job/step/cpu.max", "800000 100000\n"}},
              3},
        Quota{"v2_tighter_child_wins",
              {{"/proc/self/cgroup", "0::/batch/job\n"}, {"/proc/self/mountinfo", kV2Mounts},
               {"/sys/fs/cgroup/batch/cpu.max", "800000 100000\n"},
               {"/sys/fs/cgroup/batch/job/cpu.max", "200000 100000\n"}},
              2},
        Quota{"v2_missing_file_is_no_quota",
              {{"/proc/self/cgroup", "0::/app\n"}, {"/proc/self/mountinfo", kV2Mounts}}, 0},
        Quota{"v2_garbled_file_is_no_quota",
              {{"/proc/self/cgroup", "0::/app\n"}, {"/proc/self/mountinfo", kV2Mounts},
               {"/sys/fs/cgroup/app/cpu.max", "-5 x\n"}},
              0},
        Quota{"v2_container_mount_of_a_cgroup_below_the_top",
              {{"/proc/self/cgroup", "0::/kubepods/pod1/c1\n"},
               {"/proc/self/mountinfo", "25 1 0:23 /kubepods/pod1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
               {"/sys/fs/cgroup/c1/cpu.max", "250000 100000\n"}},
              3},
        Quota{"v2_without_mountinfo_at_the_usual_place",
              {{"/proc/self/cgroup", "0::/app\n"}, {"/sys/fs/cgroup/app/cpu.max", "400000 100000\n"}}, 4},
        Quota{"v1_cfs_quota",
              {{"/proc/self/cgroup", "4:cpuset:/\n3:cpu,cpuacct:/docker/abc\n0::/\n"},
               {"/proc/self/mountinfo", kV1Mounts},
               {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n"},
               {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
              3},
        Quota{"v1_unlimited",
              {{"/proc/self/cgroup", "3:cpu,cpuacct:/docker/abc\n"}, {"/proc/self/mountinfo", kV1Mounts},
               {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n"},
               {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
              0},
        Quota{"v1_tighter_parent_wins",
              {{"/proc/self/cgroup", "3:cpu,cpuacct:/docker/abc\n"}, {"/proc/self/mountinfo", kV1Mounts},
               {"/sys/fs/cgroup/cpu,cpuacct/docker/cpu.cfs_quota_us", "100000\n"},
               {"/sys/fs/cgroup/cpu,cpuacct/docker/cpu.cfs_period_us", "100000\n"},
               {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "600000\n"},
               {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
              1},
        Quota{"v1_and_v2_the_tighter",
              {{"/proc/self/cgroup", "3:cpu:/a\n0::/b\n"},
               {"/proc/self/mountinfo",
                "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
                "38 36 0:34 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
               {"/sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "500000\n"},
               {"/sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000\n"},
               {"/sys/fs/cgroup/unified/b/cpu.max", "200000 100000\n"}},
              2},
        Quota{"no_cgroup_file", {}, 0}),
    [](const ::testing::TestParamInfo<Quota> &i) { return std::string(i.param.name); });

// The real system's answer is a count the machine has.
TEST(CpuBudget, UsableCpusIsAtLeastOne) { EXPECT_GE(flacdec_cli::usable_cpus(), 1u); }

}  // namespace
