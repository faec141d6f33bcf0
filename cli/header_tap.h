// SPDX-License-Identifier: BSD-3-Clause
// The sink the decode is given: it learns the stream's header first (the
// progress line needs the stream's length), then hands everything on.
#pragma once

#include <functional>

#include "sample_sink.h"

namespace flacdec_cli {

// Tells `onHeader` the header, then hands on to the output (if any).
class HeaderTap final : public SampleSink {
public:
    HeaderTap(SampleSink *inner, std::function<void(const StreamHeader &)> onHeader)
        : inner_(inner), onHeader_(std::move(onHeader)) {}
    bool begin(const StreamHeader &h) override {
        onHeader_(h);
        return inner_ ? inner_->begin(h) : true;
    }
    bool samples(const uint8_t *s, size_t n) override { return inner_ ? inner_->samples(s, n) : true; }
    bool silence(uint64_t n) override { return inner_ ? inner_->silence(n) : true; }

private:
    SampleSink *inner_;
    std::function<void(const StreamHeader &)> onHeader_;
};

}  // namespace flacdec_cli
