// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: the flacdec command's Ogg reader (cli/ogg_input.cpp) over
// arbitrary bytes, read as from a pipe, the way the command reads them: every
// link on one timeline into an output, every link on its own for -t, the
// headers alone for --info, one link alone with a range. The reader must end,
// hand the output the samples it counts, put silence only inside what it
// counts, and report every link it kept.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "fuzz_host.h"
#include "ogg_input.h"

namespace {

using namespace flacdec_cli;

class Counting final : public SampleSink {
public:
    bool begin(const StreamHeader &h) override {
        FUZZ_CHECK(!begun);
        FUZZ_CHECK(h.channels >= 1 && h.channels <= 8);
        begun = true;
        return true;
    }
    bool samples(const uint8_t *, size_t n) override {
        FUZZ_CHECK(begun);
        frames += n;
        return true;
    }
    bool silence(uint64_t n) override {
        FUZZ_CHECK(begun);
        frames += n;
        silent += n;
        return true;
    }
    bool begun = false;
    uint64_t frames = 0, silent = 0;
};

class Quiet final : public DecodeObserver {
public:
    void damagedFrames(uint64_t, uint32_t, const std::string &) override {}
    void concealed(uint64_t, uint64_t) override {}
    void progress(uint64_t, uint64_t) override {}
};

// The input as a pipe's bytes would come: a descriptor read from its start.
int input_of(const uint8_t *data, size_t size) {
    const int fd = memfd_create("ogg", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    for (size_t done = 0; done < size;) {
        const ssize_t w = ::write(fd, data + done, size - done);
        FUZZ_CHECK(w > 0);
        done += static_cast<size_t>(w);
    }
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    struct Mode {
        unsigned link;
        bool writes, headerOnly, ranged;
    } const modes[] = {
        {0, true, false, false},
        {0, false, false, false},
        {0, false, true, false},
        {1, true, false, true},
    };
    for (const Mode &m : modes) {
        const int fd = input_of(data, size);
        OggRequest rq;
        rq.fd = fd;
        rq.link = m.link;
        rq.writes = m.writes;
        rq.control.headerOnly = m.headerOnly;
        if (m.ranged) {
            rq.control.skip.given = rq.control.until.given = true;
            rq.control.skip.samples = 100;
            rq.control.until.sign = '-';
            rq.control.until.samples = 50;
        }
        Counting sink;
        Quiet quiet;
        const OggOutcome o = read_ogg(rq, &sink, quiet);
        ::close(fd);
        const DecodeReport &r = o.report;
        FUZZ_CHECK(o.linkCount >= o.links.size());
        if (m.headerOnly) FUZZ_CHECK(!sink.begun);
        const bool decoded = r.status == DecodeStatus::Ok || r.status == DecodeStatus::Damaged ||
                             r.status == DecodeStatus::Truncated;
        if (decoded && !m.headerOnly && !(o.mixed && m.link == 0)) {
            FUZZ_CHECK(r.headerRead);
            // What the report counts is what the output got, silence within it.
            FUZZ_CHECK(sink.frames == r.samplesOut);
            if (!m.ranged) FUZZ_CHECK(sink.silent == r.silenceSamples);
            FUZZ_CHECK(r.silenceSamples <= r.samplesOut || m.ranged);
            if (r.status == DecodeStatus::Ok) FUZZ_CHECK(r.damagedFrames == 0);
        }
        for (const DecodeReport &l : o.links) FUZZ_CHECK(l.silenceSamples <= l.samplesOut || !l.headerRead);
    }
    return 0;
}
