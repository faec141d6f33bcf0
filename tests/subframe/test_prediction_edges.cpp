// SPDX-License-Identifier: BSD-3-Clause
// Linear prediction where a vector loop takes over from the scalar one: a
// loud sample in the first scalar group after the warm-up, just before the
// vector loop starts, must leave the samples the 64-bit rule gives (the
// armhf-neon preset runs this on the NEON kernels).
#include <gtest/gtest.h>

#include <vector>

#include "flacdec.h"
#include "subframe/prediction.h"

namespace {

std::vector<int32_t> by_the_64_bit_rule(std::vector<int32_t> x, const std::vector<int32_t> &c, int shift) {
    for (size_t i = c.size(); i < x.size(); ++i) {
        int64_t sum = 0;
        for (size_t j = 0; j < c.size(); ++j) sum += int64_t{c[j]} * x[i - 1 - j];
        x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + static_cast<uint32_t>(sum >> shift));
    }
    return x;
}

TEST(Prediction, LoudSampleInTheScalarGroupBeforeTheVectorLoop) {
    const std::vector<int32_t> coefs = {2, 2, 2};
    std::vector<int32_t> residual(300, 0);
    residual[3] = 2000000000;
    for (size_t i = 4; i <= 6; ++i) residual[i] = 147483648;
    const std::vector<int32_t> want = by_the_64_bit_rule(residual, coefs, 1);
    std::vector<int32_t> got = residual;
    uint32_t err = 0;
    ASSERT_EQ(FLACDec_LPCFilter(got.data(), 3, 1, coefs.data(), static_cast<uint32_t>(got.size()), &err), 1u);
    EXPECT_EQ(got, want);
    got = residual;
    flacdec::lpc_restore(got.data(), 3, 1, coefs.data(), static_cast<uint32_t>(got.size()));
    EXPECT_EQ(got, want);
}

}  // namespace
