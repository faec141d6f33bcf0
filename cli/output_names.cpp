// SPDX-License-Identifier: BSD-3-Clause
#include "output_names.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "audio_writer.h"

namespace flacdec_cli {

namespace {

// IN.flac -> IN.wav; a name without .flac gets the extension added.
std::string derived_output(const std::string &input, Container c) {
    std::string base = input;
    const size_t slash = base.find_last_of('/');
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot > 0 &&
        strcasecmp(base.c_str() + dot, ".flac") == 0)
        base.resize(dot);
    return base + container_extension(c);
}

// A file as the clash check compares it: the real path of its folder with
// its own name (so that "a/../b/x" and "b/x" meet, and a file not made yet
// has one), and the file itself when it exists (a link to another input).
struct Place {
    std::string name;  // as given, for messages
    std::string real;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

Place place_of(const std::string &path) {
    Place p;
    p.name = path;
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char buf[PATH_MAX];
    p.real = ::realpath(dir.c_str(), buf) ? std::string(buf) + "/" + base : path;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        p.exists = true;
        p.dev = st.st_dev;
        p.ino = st.st_ino;
    }
    return p;
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

}  // namespace

std::string output_for(const Options &o, const std::string &input) {
    if (!o.output.empty()) return o.output;
    if (input == "-") return "-";
    Container c = Container::Wav;
    container_for(".wav", o.raw, c);
    const std::string output = derived_output(input, c);
    if (o.outputDir.empty()) return output;
    const size_t slash = output.find_last_of('/');
    return o.outputDir + "/" + (slash == std::string::npos ? output : output.substr(slash + 1));
}

bool output_container(const std::string &name, bool raw, Container &c) {
    if (container_for(name, raw, c)) return true;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return false;
    c = Container::Wav;
    return true;
}

std::string output_clash(const Options &o) {
    if (o.test || o.info || o.inputs.size() < 2) return "";
    // Each file by its real name and, when it exists, by its inode: the
    // first input that has it as an input, and as an output.
    using Inode = std::pair<dev_t, ino_t>;
    std::map<std::string, size_t> inputByName, outputByName;
    std::map<Inode, size_t> inputByInode, outputByInode;
    std::vector<Place> outputs;
    for (size_t i = 0; i < o.inputs.size(); ++i) {
        outputs.push_back(place_of(output_for(o, o.inputs[i])));
        if (o.inputs[i] == "-") continue;  // its audio goes to standard output
        const Place in = place_of(o.inputs[i]);
        inputByName.emplace(in.real, i);
        if (in.exists) inputByInode.emplace(Inode{in.dev, in.ino}, i);
    }
    auto find = [](const auto &map, const auto &key) {
        const auto it = map.find(key);
        return it == map.end() ? SIZE_MAX : it->second;
    };
    for (size_t i = 0; i < o.inputs.size(); ++i) {
        if (o.inputs[i] == "-") continue;
        const Place &out = outputs[i];
        const Inode inode{out.dev, out.ino};
        size_t j = find(outputByName, out.real);
        if (j == SIZE_MAX && out.exists) j = find(outputByInode, inode);
        if (j != SIZE_MAX)
            return quoted(o.inputs[j]) + " and " + quoted(o.inputs[i]) + " would both be decoded to " +
                   quoted(outputs[j].name) + (o.inputs[i] == o.inputs[j] ? " (the input is given twice)" : "");
        outputByName.emplace(out.real, i);
        if (out.exists) outputByInode.emplace(inode, i);
        for (size_t k : {find(inputByName, out.real), out.exists ? find(inputByInode, inode) : SIZE_MAX}) {
            // Its own input is refused when it is opened.
            if (k != SIZE_MAX && k != i)
                return "the output of " + quoted(o.inputs[i]) + ", " + quoted(out.name) +
                       ", would replace the input " + quoted(o.inputs[k]);
        }
    }
    return "";
}

}  // namespace flacdec_cli
