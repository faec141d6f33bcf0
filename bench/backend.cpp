// SPDX-License-Identifier: BSD-3-Clause
#include "backend.h"

namespace bench {

// Builds the list of decoders by calling the factory of each backend compiled in, and adds a line
// to skipped for each library its macro leaves out. The plain flacdec backend has to stay first,
// because the runner takes index 0 as the reference for checks and ratios.
std::vector<std::unique_ptr<Backend>> make_backends(std::vector<std::string> &skipped) {
    std::vector<std::unique_ptr<Backend>> all;
    (void)skipped;  // when every peer is built in
    all.push_back(make_flacdec_backend());
    all.push_back(make_flacdec_interleaved_backend());
#if FLACDEC_BENCH_LIBFLAC
    all.push_back(make_libflac_backend());
#else
    skipped.push_back("libFLAC: its development files were not found when this program was built");
#endif
#if FLACDEC_BENCH_FFMPEG
    all.push_back(make_ffmpeg_backend());
#else
    skipped.push_back("FFmpeg: libavcodec's development files were not found when this program was built");
#endif
#if FLACDEC_BENCH_DRFLAC
    all.push_back(make_drflac_backend());
#if FLACDEC_BENCH_DRFLAC_SSE41
    all.push_back(make_drflac_sse41_backend());
#endif
#else
    skipped.push_back("dr_flac: ../shared/peers/dr_flac.h was not found when this program was built");
#endif
    return all;
}

}  // namespace bench
