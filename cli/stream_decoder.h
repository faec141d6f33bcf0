// SPDX-License-Identifier: BSD-3-Clause
// The one place the command makes its decoders: the decode loop's and each
// -j worker's. A decoder is sized for the stream its STREAMINFO describes
// (its channels and largest block: about 40 KiB for 4096-sample stereo,
// where one for any stream takes 2 MiB). Some encoders write frames larger
// than their STREAMINFO says; a sized decoder refuses such a frame with
// FLACDEC_ERR_INSTANCE_TOO_SMALL, consuming nothing, and its holder grows it
// into one for any stream, which decodes that frame from the same byte and
// the rest of the stream after it. A decoder for a container's stream (an
// Ogg link) is sized from the codec data the container gives, as the
// library reads it.
#pragma once

#include <cstdint>
#include <memory>

#include "flacdec.h"
#include "stream_header.h"

namespace flacdec_cli {

class StreamDecoder {
public:
    // For the stream `header` describes, with interleaved output. `given`:
    // the stream's information is set on the decoder (a worker that starts
    // inside the frames); otherwise its first call reads the stream header.
    StreamDecoder(const StreamHeader &header, bool given);
    // For streams a container's codec data describes: none until take().
    StreamDecoder() = default;

    // Sets `data` as the stream's codec data (FLACDec_SetCodecData, after
    // FLACDec_Init) on a decoder sized for the stream it describes: the one
    // held when it is made for just that, else a new one. False with the
    // library's error word when the data is refused (a decoder is still
    // held), or when no decoder can be made (then ok() is false).
    bool take(const uint8_t *data, uint32_t size, uint32_t &error);

    bool ok() const { return instance_ != nullptr; }
    FLACDecInstance *get() const { return instance_.get(); }

    // A call's outcome that only a decoder for any stream can change.
    static bool refused(uint32_t result, uint32_t consumed, uint32_t error) {
        return result == 1 && consumed == 0 && error == FLACDEC_ERR_INSTANCE_TOO_SMALL;
    }
    // Replaces a sized decoder with one for any stream. `resume`: it goes on
    // inside the frames with the stream's information, as after a
    // repositioning; otherwise it starts the stream anew. False when it
    // already takes any stream or cannot be made (then ok() is false).
    bool grow(bool resume);

private:
    struct Closer {
        void operator()(FLACDecInstance *p) const;
    };
    bool make(uint32_t channels, uint32_t maxBlockSize, bool setStreamInfo);
    bool setCodecData(const uint8_t *data, uint32_t size, uint32_t &error);

    std::unique_ptr<FLACDecInstance, Closer> instance_;
    StreamHeader header_;
    bool given_ = false;
    bool sized_ = false;
    uint32_t channels_ = 0, block_ = 0;  // what the decoder held was made for
};

}  // namespace flacdec_cli
