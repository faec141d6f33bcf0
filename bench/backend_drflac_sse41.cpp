// SPDX-License-Identifier: BSD-3-Clause
// dr_flac once more, compiled with SSE4.1 so that its SSE4.1 paths exist
// (it still picks them by CPUID at run time).
#define FLACDEC_DRFLAC_NAME "dr_flac+sse41"
#define FLACDEC_DRFLAC_FACTORY make_drflac_sse41_backend
#include "backend_drflac.cpp"
