// SPDX-License-Identifier: BSD-3-Clause
#include "options.h"

#include <cstring>

#include "audio_writer.h"

namespace flacdec_cli {

namespace {

// Short options that take no argument and may be bundled ("-tq").
bool apply_flag(char c, Options &o) {
    // Each case sets its field to true and clears nothing, so a repeated letter does no harm and
    // the order of letters makes no difference. The letters j and o are absent because they take
    // an argument; the parser picks them out before it calls this. False tells it to refuse the
    // letter.
    switch (c) {
    case 't': o.test = true; return true;
    // flac's spellings: decode (the default), to standard output, silent.
    case 'd': o.decode = true; return true;
    // Records the wish without touching the output name. That is set after every word has been
    // read, so -c and -o are compared whichever came first.
    case 'c': o.toStdout = true; return true;
    case 's': o.quiet = true; return true;
    case 'f': o.force = true; return true;
    case 'q': o.quiet = true; return true;
    case 'v': o.verbose = true; return true;
    case 'h': o.help = true; return true;
    case 'V': o.version = true; return true;
    default: return false;
    }
}

// Ties a long option's name to the Options member it switches on. The pointer to member lets one
// loop in parse_options serve every entry, so a new plain flag needs a row here and no new branch.
struct LongFlag {
    const char *name;
    bool Options::*field;
};

// Two names may share a field, as quiet and silent do. Names have to stay distinct, because the
// lookup does not stop at the first match.
constexpr LongFlag kLongFlags[] = {
    {"test", &Options::test},       {"info", &Options::info},     {"json", &Options::json},
    {"raw", &Options::raw},         {"force", &Options::force},   {"keep-partial", &Options::keepPartial},
    {"quiet", &Options::quiet},     {"verbose", &Options::verbose}, {"help", &Options::help},
    {"version", &Options::version}, {"manual", &Options::manual}, {"decode", &Options::decode},
    {"stdout", &Options::toStdout},   {"silent", &Options::quiet},
};

// -j's count: 1 to 256.
bool parse_jobs(const std::string &v, unsigned &jobs) {
    // The checks come before std::stoul, which would throw on a word without digits and accept a
    // sign or leading blanks. Three digits at most cannot overflow: "256" passes, "0256" is
    // refused for its length.
    if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned n = static_cast<unsigned>(std::stoul(v));
    // Zero is refused, so a nonzero count in the options shows later that -j was given. On failure
    // the caller's value is left as it was.
    if (n < 1 || n > 256) return false;
    jobs = n;
    return true;
}

// Starts from a fresh ParseResult, so options read before the error are not handed back with the
// message.
ParseResult refuse(std::string message) {
    ParseResult r;
    r.message = std::move(message);
    return r;
}

}  // namespace

// Works in two passes: the loop stores what each word says, then the checks below it judge the
// combination. Checks that involve two options belong after the loop, where the order on the
// command line no longer matters. The first problem found is the one reported.
ParseResult parse_options(int argc, char **argv) {
    ParseResult r;
    Options &o = r.options;
    // haveOutput is kept apart from the name because an output can be given with an empty name,
    // which has to be refused and not mistaken for no output at all.
    bool haveOutput = false, optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Inputs and options may be mixed freely. A lone "-" is an input, and an empty word is
        // stored as one too, to be refused by the check on inputs at the end.
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            o.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            // Later words are inputs even with a leading dash: "-- -x.flac" reads the file
            // "-x.flac", and a second "--" is itself an input name.
            optionsEnded = true;
            continue;
        }
        if (a.rfind("--", 0) == 0) {
            std::string name = a.substr(2), value;
            // Splits at the first equals sign, so "--output=a=b.wav" yields the name "output" and
            // the value "a=b.wav".
            const size_t eq = name.find('=');
            const bool hasValue = eq != std::string::npos;
            if (hasValue) {
                // The value has to be copied out before the name is cut short, since both come
                // from the same string.
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            if (name == "output") {
                // Tests for the equals sign, not for an empty value: "--output=" must not swallow
                // the next word. When the next word is taken it is used as it stands, so "--output
                // -" works although the value begins with a dash.
                if (!hasValue) {
                    if (i + 1 >= argc) return refuse("option '--output' needs a file name");
                    value = argv[++i];
                }
                // The same flag is set by -o, so two outputs are refused in either spelling or a
                // mix of both.
                if (haveOutput) return refuse("more than one output given");
                o.output = value;
                haveOutput = true;
                continue;
            }
            if (name == "output-dir") {
                if (!hasValue) {
                    if (i + 1 >= argc) return refuse("option '--output-dir' needs a folder");
                    value = argv[++i];
                }
                // Refused at once, because the checks after the loop read an empty outputDir as
                // "not given".
                if (value.empty()) return refuse("empty output folder name");
                o.outputDir = value;
                continue;
            }
            if (name == "skip" || name == "until" || name == "jobs" || name == "link") {
                if (!hasValue) {
                    if (i + 1 >= argc) return refuse("option '--" + name + "' needs a value");
                    value = argv[++i];
                }
                std::string why;
                if (name == "jobs") {
                    if (!parse_jobs(value, o.jobs)) return refuse("-j needs a thread count from 1 to 256");
                } else if (name == "link") {
                    // The length and digit tests run first and keep std::stoul from throwing; the
                    // largest value let through is 999999. Zero is refused because a link number
                    // of 0 in OggRequest means every link.
                    if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos ||
                        std::stoul(value) == 0)
                        return refuse("--link needs a link number from 1 (the first link of a chained Ogg stream)");
                    o.link = static_cast<unsigned>(std::stoul(value));
                } else if (!parse_position(value, name == "until", name == "skip" ? o.skip : o.until, why)) {
                    return refuse("--" + name + ": " + why);
                }
                continue;
            }
            bool known = false;
            for (const LongFlag &f : kLongFlags) {
                if (name == f.name) {
                    // A flag has no off form, so "--test=0" is refused instead of switching the
                    // test on.
                    if (hasValue) return refuse("option '--" + name + "' takes no value");
                    o.*f.field = true;
                    known = true;
                }
            }
            if (!known) return refuse("unknown option '" + a + "'");
            continue;
        }
        // Bundled short options; -o takes the rest of the word or the next one.
        for (size_t k = 1; k < a.size(); ++k) {
            // Takes the rest of the word as the count: "-tj4" sets the test flag and 4 threads,
            // while "-j4t" is refused because "4t" is not a number.
            if (a[k] == 'j') {
                std::string value = a.substr(k + 1);
                if (value.empty()) {
                    if (i + 1 >= argc) return refuse("option '-j' needs a thread count");
                    value = argv[++i];
                }
                if (!parse_jobs(value, o.jobs)) return refuse("-j needs a thread count from 1 to 256");
                // The remaining letters were the value, so they must not be read as flags.
                break;
            }
            if (a[k] == 'o') {
                std::string value = a.substr(k + 1);
                if (value.empty()) {
                    if (i + 1 >= argc) return refuse("option '-o' needs a file name");
                    value = argv[++i];
                }
                if (haveOutput) return refuse("more than one output given");
                o.output = value;
                haveOutput = true;
                break;
            }
            if (!apply_flag(a[k], o)) return refuse(std::string("unknown option '-") + a[k] + "'");
        }
    }
    // Returns before the combination checks, so "--help" needs no input file. A bad word anywhere
    // on the line has already been refused by the loop.
    if (o.help || o.version || o.manual) {
        r.ok = true;
        return r;
    }
    if (o.toStdout) {
        // "-c -o -" is accepted, as both name the same place. From here on -c counts as a named
        // output, so the checks on haveOutput cover it as well.
        if (haveOutput && o.output != "-") return refuse("-c writes to standard output, but -o names another output");
        o.output = "-";
        haveOutput = true;
    }
    // Has to come before writes and headerOnly are worked out, since both depend on info.
    if (o.json) o.info = true;
    if (o.inputs.empty()) return refuse("no input given");
    const bool writes = !o.test && !o.info;
    if (o.decode && !writes) return refuse("-d decodes, but --test and --info write no audio");
    // Stands ahead of the haveOutput check, which -c would also trip, so that the message names
    // the option the user typed.
    if (o.toStdout && !writes) return refuse("-c has no use with --test or --info, which write no audio");
    if (haveOutput && !writes) return refuse("-o has no use with --test or --info, which write no audio");
    if (!o.outputDir.empty() && !writes)
        return refuse("--output-dir has no use with --test or --info, which write no audio");
    if (!o.outputDir.empty() && haveOutput) return refuse("-o names the output; --output-dir has no use with it");
    if (haveOutput && o.output.empty()) return refuse("empty output name");
    if (haveOutput && o.inputs.size() > 1)
        return refuse(std::string(o.toStdout ? "-c" : "-o") + " names one output, but several inputs were given");
    if (o.raw && !writes) return refuse("--raw has no use with --test or --info");
    if (o.quiet && o.verbose) return refuse("-q and -v contradict each other");
    // Options that the others leave nothing to do for are refused, not ignored.
    const bool headerOnly = o.info && !o.test;
    if (o.force && !writes) return refuse("-f has no use with --test or --info, which write no audio");
    if (o.keepPartial && !writes) return refuse("--keep-partial has no use with --test or --info, which write no audio");
    if ((o.skip.given || o.until.given) && headerOnly)
        return refuse("--skip and --until have no use with --info alone, which decodes no audio (add -t to test a range)");
    if (o.jobs != 0 && headerOnly) return refuse("-j has no use with --info alone, which decodes no audio");
    if (o.raw && haveOutput && o.output != "-") {
        Container named;
        // The container is looked at only when container_for returns true; a name it returns false
        // for is accepted with --raw.
        if (container_for(o.output, false, named) && named != Container::Raw)
            return refuse("--raw writes headerless PCM, but '" + o.output + "' names another format");
    }
    // Counted after the loop so that every "-" is seen, also one that follows "--". With "a.flac -
    // -" the count is 2 and the run is refused.
    size_t fromStdin = 0;
    for (const std::string &in : o.inputs) {
        if (in == "-") ++fromStdin;
        if (in.empty()) return refuse("empty input name");
    }
    if (fromStdin > 1) return refuse("standard input can be read only once");
    r.ok = true;
    return r;
}

std::string usage_text() {
    // A raw string, printed with its line breaks and columns exactly as typed here. The text must
    // not contain a closing parenthesis directly followed by a double quote, which would end it.
    return R"(Usage: flacdec [OPTION]... FILE.flac...
Decode FLAC files to WAV (or W64, RF64, AIFF, CAF, raw PCM), or test them.

  -d, --decode       decode (the default; accepted as flac spells it)
  -o, --output=FILE  write the audio to FILE ('-': standard output); the
                     format follows its extension: .wav .w64 .rf64 .aiff
                     .aif .caf, or .raw/.pcm (headerless PCM); a device or
                     FIFO without one (/dev/null) gets WAV; default: the
                     input's name with .wav (.raw with --raw)
  -c, --stdout       write the audio to standard output (-o -)
      --output-dir=DIR  put each output in the folder DIR (which must exist),
                     named after its input
      --raw          write headerless PCM: signed little-endian, interleaved,
                     8, 16 or 24 bits per sample
  -f, --force        replace an existing output (written beside it, renamed
                     over it once the decode succeeded)
  -t, --test         decode without writing; check every frame's CRC-16 and
                     the MD5 signature; one verdict line per file
      --info         print the stream's properties and tags, do not decode
      --json         the same as one JSON object per file (with -t: and the
                     verdict)
      --keep-partial keep the output of a decode that failed (truncated,
                     MD5 mismatch, interrupted, write error)
      --skip=POS     start at POS: a bare number is a sample count (as in
                     flac), a time has a colon or a point: 441000, 1:30,
                     1:30.25, 90.0, 0.5 (-v shows the range understood)
      --until=POS    stop before POS; -POS counts from the end, +POS from
                     --skip; the range is found through the seek table or by
                     bisection, without decoding what comes before it
      --link=N       only the Nth link of a chained Ogg stream, as a stream
                     of its own (links of different formats are decoded so)
  -j, --jobs=N       decode on N threads (default: the CPUs this process may
                     use, one for files under 256 KB); several files are
                     decoded side by side, each in a process of its own, with
                     their messages in the order of the files; the output is
                     the same for every N
  -q, --quiet, -s, --silent
                     no progress, no line for files that decode cleanly
  -v, --verbose      list the damage, one line per damaged stretch at the byte
                     offset where it starts (adding up to the verdict's
                     count), and the threads each file was decoded on
  -h, --help         show this help and exit
      --manual       show the full manual and exit
  -V, --version      show the version and exit

FILE '-' is standard input (its audio goes to standard output unless -o).
Damaged frames are replaced by silence of their length, so the output keeps
the stream's length and timeline, and the output is kept (exit 1). It is
removed when the input is truncated, the MD5 signature does not match, the
decode is interrupted or the output cannot be written, unless --keep-partial.
Options that another makes meaningless (-f or --keep-partial with -t,
--skip with --info alone, ...) are refused.
The full manual: flacdec --manual (or man flacdec where man is installed).

Exit status (for several files: the highest of theirs):
  0  success
  1  decoded, but damaged frames were replaced by silence (or damaged
     metadata passed over)
  2  usage error
  3  MD5 signature mismatch
  4  truncated: the input ends before the stream does
  5  not a FLAC stream, or no usable STREAMINFO
  6  input cannot be read (missing, a directory, no permission)
  7  output cannot be written (exists without -f, or an error)
  130 interrupted
)";
}

}  // namespace flacdec_cli
