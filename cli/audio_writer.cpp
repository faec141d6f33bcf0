// SPDX-License-Identifier: BSD-3-Clause
#include "audio_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "pcm_format.h"

namespace flacdec_cli {

namespace {

// Data larger than this does not fit a RIFF/WAVE file (its sizes are 32-bit).
constexpr uint64_t kWavDataLimit = 0xFFFFFFFFull - 4096;

// FLAC's channel order for 1 to 8 channels, as WAVE_FORMAT_EXTENSIBLE's masks
// name it: mono; L R; L R C; L R BL BR; L R C BL BR; L R C LFE BL BR;
// L R C LFE BC SL SR; L R C LFE BL BR SL SR.
const int kLayouts[8][8] = {
    {SF_CHANNEL_MAP_CENTER},
    {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT},
    {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER},
    {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
    {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_REAR_LEFT,
     SF_CHANNEL_MAP_REAR_RIGHT},
    {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
     SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
    {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
     SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
    {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
     SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
};

// Ignores case, and wants at least one character before the suffix: "a.WAV" matches ".wav", a file
// named just ".wav" does not.
bool ends_with(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() > n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Expects bits as container_bits() rounds them (8, 16 or 24); any value but 8 and 16 ends up as
// 24-bit PCM.
int subtype_for(Container c, unsigned bits) {
    if (bits == 8) {
        // RIFF's 8-bit PCM is unsigned; the others are signed.
        return c == Container::Wav || c == Container::W64 || c == Container::Rf64 ? SF_FORMAT_PCM_U8
                                                                                   : SF_FORMAT_PCM_S8;
    }
    return bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
}

// A file in memory that keeps only its first `keep` bytes: where the header
// of a piped output is made.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    // The position and length as libsndfile sees them. They count dropped bytes too, so both can
    // run far past bytes.size().
    sf_count_t pos = 0, length = 0;
    // Wide enough at first to take in the header; open() lowers it to the header's real length
    // before it moves to the last frame.
    sf_count_t keep = 1 << 16;

    static sf_count_t size(void *u) { return static_cast<MemoryFile *>(u)->length; }
    static sf_count_t seek(sf_count_t offset, int whence, void *u) {
        auto *m = static_cast<MemoryFile *>(u);
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->length;
        if (base + offset < 0) return -1;
        m->pos = base + offset;
        return m->pos;
    }
    static sf_count_t read(void *, sf_count_t, void *) { return 0; }
    // Stores only the part below keep but reports all n bytes as written, so libsndfile sees a
    // normal file. With keep 44, pos 40 and n 10, kept is min(50, 44) - 40 = 4, and pos and length
    // become 50.
    static sf_count_t write(const void *p, sf_count_t n, void *u) {
        auto *m = static_cast<MemoryFile *>(u);
        // The outer max covers a write that starts past keep, where the difference is negative.
        const sf_count_t kept = std::max<sf_count_t>(0, std::min(m->pos + n, m->keep) - m->pos);
        if (kept > 0) {
            // Grows only, so rewriting the start of the header leaves the bytes after it in place.
            if (m->bytes.size() < static_cast<size_t>(m->pos + kept)) m->bytes.resize(static_cast<size_t>(m->pos + kept));
            std::memcpy(m->bytes.data() + m->pos, p, static_cast<size_t>(kept));
        }
        m->pos += n;
        m->length = std::max(m->length, m->pos);
        return n;
    }
    static sf_count_t tell(void *u) { return static_cast<MemoryFile *>(u)->pos; }
};

// A pipe may take fewer bytes than offered, so this goes on from where the last write stopped, and
// starts again when a signal interrupts it. On failure some bytes may already have gone out.
bool write_all(int fd, const void *p, size_t n, std::string &error) {
    const auto *b = static_cast<const uint8_t *>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, b, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

// libsndfile writes a header, the data in order, then rewrites the header.
// A pipe gets the final header first (made beforehand from the stream's
// length) and then the data; the header writes themselves are dropped.
struct AudioWriter::PipeSink {
    int fd = -1;
    std::vector<uint8_t> header;
    // pos is where libsndfile believes it is; it moves over header writes that are dropped.
    // streamed is what the pipe really got, and stays 0 until sendHeader().
    sf_count_t pos = 0, streamed = 0;  // streamed: bytes sent, header included
    bool failed = false;
    std::string error;

    // Sends the header once: a nonzero streamed marks it as gone. Both the first data write and
    // close() call this, whichever comes first.
    bool sendHeader() {
        if (streamed > 0) return true;
        if (!write_all(fd, header.data(), header.size(), error)) return false;
        streamed = static_cast<sf_count_t>(header.size());
        return true;
    }
    static sf_count_t length(void *u) {
        auto *s = static_cast<PipeSink *>(u);
        // Before the header is sent streamed is 0, so pos stands for the bytes libsndfile has
        // written; after a seek back to the start, streamed keeps the length from shrinking.
        return std::max(s->pos, s->streamed);
    }
    static sf_count_t seek(sf_count_t offset, int whence, void *u) {
        auto *s = static_cast<PipeSink *>(u);
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : length(u);
        if (base + offset < 0) return -1;
        s->pos = base + offset;
        return s->pos;
    }
    static sf_count_t read(void *, sf_count_t, void *) { return 0; }
    // With an 80-byte header, libsndfile's own 80 bytes at 0 are dropped and pos becomes 80. The
    // next 4096 bytes end past 80, so the prepared header goes out, streamed becomes 80 to match
    // pos, and the data follows, leaving both at 4176. The header rewrite at closing is dropped
    // again.
    static sf_count_t write(const void *p, sf_count_t n, void *u) {
        auto *s = static_cast<PipeSink *>(u);
        const sf_count_t headerSize = static_cast<sf_count_t>(s->header.size());
        // A failure is final: later writes return 0, which libsndfile takes as a short write, and
        // error keeps the first cause.
        if (s->failed) return 0;
        if (s->pos + n <= headerSize) {  // (re)writing the header: already made
            s->pos += n;
            return n;
        }
        if (!s->sendHeader()) {
            s->failed = true;
            return 0;
        }
        // A pipe cannot go back or leave a gap, so data must start just where the sent bytes end.
        // This also refuses a write that begins inside the header and runs past its end.
        if (s->pos != s->streamed) {
            s->error = "the output format cannot be streamed to a pipe";
            s->failed = true;
            return 0;
        }
        if (!write_all(s->fd, p, static_cast<size_t>(n), s->error)) {
            s->failed = true;
            return 0;
        }
        s->pos += n;
        s->streamed += n;
        return n;
    }
    static sf_count_t tell(void *u) { return static_cast<PipeSink *>(u)->pos; }
};

// raw outranks the name, and "-" means WAVE. When no suffix matches, c is left as it was.
bool container_for(const std::string &name, bool raw, Container &c) {
    if (raw) {
        c = Container::Raw;
        return true;
    }
    if (name == "-") {
        c = Container::Wav;
        return true;
    }
    struct Ext {
        const char *suffix;
        Container container;
    };
    static const Ext kExts[] = {{".wav", Container::Wav},   {".wave", Container::Wav}, {".w64", Container::W64},
                                {".rf64", Container::Rf64}, {".aiff", Container::Aiff}, {".aif", Container::Aiff},
                                {".caf", Container::Caf},   {".raw", Container::Raw},  {".pcm", Container::Raw}};
    for (const Ext &e : kExts) {
        if (ends_with(name, e.suffix)) {
            c = e.container;
            return true;
        }
    }
    return false;
}

const char *container_extension(Container c) {
    switch (c) {
    case Container::Wav: return ".wav";
    case Container::W64: return ".w64";
    case Container::Rf64: return ".rf64";
    case Container::Aiff: return ".aiff";
    case Container::Caf: return ".caf";
    case Container::Raw: return ".raw";
    }
    return ".wav";
}

unsigned container_bits(unsigned bits) { return bits <= 8 ? 8 : bits <= 16 ? 16 : 24; }

// Returns null with error set on failure. The descriptor stays the caller's in each case: neither
// PipeSink nor libsndfile closes it.
std::unique_ptr<AudioWriter> AudioWriter::open(int fd, Container container, const AudioFormat &f,
                                               std::string &error) {
    if (f.channels < 1 || f.channels > 8 || f.bitsPerSample < 4 || f.bitsPerSample > 24 || f.sampleRate == 0) {
        error = "unsupported stream format";
        return nullptr;
    }
    struct stat st {};
    // Only an output that is not a regular file and cannot seek counts as a pipe; a seekable
    // device is opened like a file.
    const bool pipe = fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) < 0;
    const unsigned bits = container_bits(f.bitsPerSample);
    const uint64_t bytesPerFrame = uint64_t{f.channels} * (bits / 8);
    // A total of 0 means unknown, which makes dataBytes 0 as well, so dataBytes may be trusted
    // only when totalKnown is set.
    const bool totalKnown = f.totalSamples != 0;
    const uint64_t dataBytes = f.totalSamples * bytesPerFrame;

    int major = 0;
    bool downgrade = false;
    switch (container) {
    case Container::Wav:
        // A known length picks RF64 only above the limit: stereo 24-bit takes 6 bytes a frame, so
        // from 715827200 frames on. An unknown length picks RF64 on a seekable file, but plain
        // WAVE on a pipe, whose header cannot be changed later.
        if (totalKnown ? dataBytes > kWavDataLimit : !pipe) {
            // RF64 that libsndfile turns back into WAVE at the end if it stays small.
            major = SF_FORMAT_RF64;
            downgrade = !pipe;
        } else {
            major = f.channels > 2 || bits > 16 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
        }
        break;
    case Container::W64: major = SF_FORMAT_W64; break;
    case Container::Rf64: major = SF_FORMAT_RF64; break;
    case Container::Aiff: major = SF_FORMAT_AIFF; break;
    case Container::Caf: major = SF_FORMAT_CAF; break;
    case Container::Raw: major = SF_FORMAT_RAW | SF_ENDIAN_LITTLE; break;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(f.sampleRate);
    info.channels = static_cast<int>(f.channels);
    info.format = major | subtype_for(container, bits);
    if (!sf_format_check(&info)) {
        error = "libsndfile cannot write this format";
        return nullptr;
    }
    const int *layout = kLayouts[f.channels - 1];
    const size_t layoutBytes = sizeof(int) * f.channels;

    std::unique_ptr<AudioWriter> w(new AudioWriter());
    w->width_ = pcm_width(f.bitsPerSample);
    w->channels_ = f.channels;
    const bool riff = container == Container::Wav || container == Container::W64 || container == Container::Rf64;
    const bool littleEndianFile = riff || container == Container::Raw;
    constexpr bool littleHost = std::endian::native == std::endian::little;
    // Raw hands the bytes over untouched, so it needs the file's byte order to match the
    // little-endian samples. On a little-endian host, AIFF and CAF go through Shorts at width 2
    // and through Ints at width 3, where libsndfile puts the bytes in order.
    if (w->width_ == 1) {
        w->path_ = riff ? Path::Unsigned8 : Path::Raw;  // signed bytes have no byte order
    } else if (littleEndianFile && littleHost) {
        w->path_ = Path::Raw;
    } else if (w->width_ == 2 && littleHost) {
        w->path_ = Path::Shorts;
    } else {
        w->path_ = Path::Ints;
    }
    // Raw output has no header to rewrite, so even on a pipe it takes the plain sf_open_fd branch.
    if (pipe && container != Container::Raw) {
        // Make the final header in memory: libsndfile sizes its header by
        // the frames written, so the prototype moves to the stream's last
        // frame and writes it; only the header bytes are kept. A stream of
        // unknown length claims the largest length a WAVE file can hold, as
        // streaming writers do.
        MemoryFile proto;
        SF_VIRTUAL_IO io{MemoryFile::size, MemoryFile::seek, MemoryFile::read, MemoryFile::write,
                         MemoryFile::tell};
        // The prototype gets its own copy, because libsndfile may change the SF_INFO it is given
        // and info is needed again for the real file.
        SF_INFO pinfo = info;
        SNDFILE *p = sf_open_virtual(&io, SFM_WRITE, &pinfo, &proto);
        if (!p) {
            error = sf_strerror(nullptr);
            return nullptr;
        }
        sf_command(p, SFC_SET_CHANNEL_MAP_INFO, const_cast<int *>(layout), static_cast<int>(layoutBytes));
        // The position right after opening is taken as the header's length; with keep set to it,
        // write() drops the samples that follow.
        const sf_count_t headerSize = proto.pos;
        proto.keep = headerSize;
        // For stereo 16-bit of unknown length this is 4294963199 / 4 = 1073740799 frames. It is at
        // least 1 either way, so frames - 1 below cannot wrap.
        const uint64_t frames = totalKnown ? f.totalSamples : kWavDataLimit / bytesPerFrame;
        const std::vector<int> lastFrame(f.channels, 0);
        if (sf_seek(p, static_cast<sf_count_t>(frames - 1), SEEK_SET) < 0 ||
            sf_writef_int(p, lastFrame.data(), 1) != 1) {
            // The message has to be copied before sf_close() frees the handle it is read from.
            error = "cannot make the header for a pipe: " + std::string(sf_strerror(p));
            sf_close(p);
            return nullptr;
        }
        // Closing makes libsndfile write the header with its final sizes, so proto.bytes may be
        // copied only after this.
        sf_close(p);
        w->pipe_ = std::make_unique<PipeSink>();
        w->pipe_->fd = fd;
        w->pipe_->header.assign(proto.bytes.begin(), proto.bytes.begin() + std::min<size_t>(
                                                                           proto.bytes.size(), headerSize));
        SF_VIRTUAL_IO pio{PipeSink::length, PipeSink::seek, PipeSink::read, PipeSink::write, PipeSink::tell};
        // libsndfile keeps the bare PipeSink pointer, so pipe_ must outlive file_.
        w->file_ = sf_open_virtual(&pio, SFM_WRITE, &info, w->pipe_.get());
    } else {
        w->file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    }
    if (!w->file_) {
        error = sf_strerror(nullptr);
        return nullptr;
    }
    sf_command(w->file_, SFC_SET_CHANNEL_MAP_INFO, const_cast<int *>(layout), static_cast<int>(layoutBytes));
    // Must be set before closing, when libsndfile decides between RF64 and WAVE.
    if (downgrade) sf_command(w->file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return w;
}

// Closes a writer dropped without close(), with any error lost. The members are destroyed after
// this body, so pipe_ is still there for the last header write.
AudioWriter::~AudioWriter() {
    if (file_) sf_close(file_);
}

// Always false, so write() can end in "|| fail()". The pipe's own message comes first, since
// libsndfile knows only that a write fell short.
bool AudioWriter::fail() {
    error_ = pipe_ && !pipe_->error.empty() ? pipe_->error : sf_strerror(file_);
    return false;
}

// pcm holds interleaved little-endian samples of width_ bytes, frames * channels_ of them. True
// means libsndfile took them all.
bool AudioWriter::write(const uint8_t *pcm, size_t frames) {
    const size_t n = frames * channels_;
    switch (path_) {
    case Path::Raw: {
        const sf_count_t bytes = static_cast<sf_count_t>(n * width_);
        return sf_write_raw(file_, pcm, bytes) == bytes || fail();
    }
    case Path::Unsigned8: {
        byteScratch_.resize(n);
        // Flipping the top bit moves signed to unsigned: -128 (0x80) becomes 0, 0 becomes 0x80 and
        // 127 becomes 0xFF.
        for (size_t i = 0; i < n; ++i) byteScratch_[i] = static_cast<uint8_t>(pcm[i] ^ 0x80);
        const sf_count_t bytes = static_cast<sf_count_t>(n);
        return sf_write_raw(file_, byteScratch_.data(), bytes) == bytes || fail();
    }
    case Path::Shorts: {
        // The layout's 16-bit samples are the host's shorts; libsndfile
        // writes them in the file's byte order.
        const short *s = reinterpret_cast<const short *>(pcm);
        return sf_write_short(file_, s, static_cast<sf_count_t>(n)) == static_cast<sf_count_t>(n) || fail();
    }
    case Path::Ints: break;
    }
    // libsndfile takes full-scale 32-bit samples and keeps their top bits.
    intScratch_.resize(n);
    // Builds each sample from its bytes, whatever the host's order, then moves it to the top of
    // the word. Bytes 56 34 12 give 0x123456, then 0x12345600; FF FF FF gives 0xFFFFFF00, which is
    // -256, so the sign needs no step of its own.
    for (size_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        for (unsigned b = 0; b < width_; ++b) v |= uint32_t{pcm[width_ * i + b]} << (8 * b);
        intScratch_[i] = static_cast<int>(v << (32 - 8 * width_));
    }
    return sf_write_int(file_, intScratch_.data(), static_cast<sf_count_t>(n)) == static_cast<sf_count_t>(n) || fail();
}

// Goes through write(), which turns the zeros into 0x80 for unsigned 8-bit files. 10000 frames go
// out as 4096, 4096 and 1808; zero frames succeed at once.
bool AudioWriter::writeSilence(uint64_t frames) {
    constexpr size_t kChunk = 4096;
    const std::vector<uint8_t> zeros(kChunk * channels_ * width_, 0);
    while (frames > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, kChunk));
        if (!write(zeros.data(), n)) return false;
        frames -= n;
    }
    return true;
}

// Call this to learn of errors that show up only at the end. file_ is cleared on each path, so the
// destructor does not close it twice, and a second call returns true even after a failure.
bool AudioWriter::close(std::string &error) {
    if (!file_) return true;
    if (pipe_ && !pipe_->sendHeader()) {  // a stream of no samples still gets its header
        error = pipe_->error;
        sf_close(file_);
        file_ = nullptr;
        return false;
    }
    const int rc = sf_close(file_);
    file_ = nullptr;
    // Checked after sf_close(), whose own last writes can fail too, and before rc, because the
    // pipe's message names the real cause.
    if (pipe_ && pipe_->failed) {
        error = pipe_->error;
        return false;
    }
    if (rc != 0) {
        // The handle is gone by now, so the text comes from the error number.
        error = sf_error_number(rc);
        return false;
    }
    return true;
}

}  // namespace flacdec_cli
