// The run that the fault tests break: 600 KiB of sample text, Windows-1250 to
// code page 852 with DOS line ends, and the tools that break it.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "model.hpp"
#include "text.hpp"

namespace zebulo::test {

inline const char* const strace_path = "/usr/bin/strace";
inline const char* const setpriv_path = "/usr/bin/setpriv";
inline const char* const prlimit_path = "/usr/bin/prlimit";
// For sanitizer builds: the leak checker cannot work under ptrace.
inline const char* const traced_env = "ASAN_OPTIONS=detect_leaks=0";

inline const model::Options fault_options = {"-win", "-latin2", "-CRLF"};

inline const Bytes& original() {
    static const Bytes t = [] {
        std::mt19937 rng(5);
        return sample_text(600 * 1024, rng);
    }();
    return t;
}

inline const Bytes& converted() {
    static const Bytes t = model::convert(fault_options, original());
    return t;
}

// The long run: 3 MiB of sample text from Windows-1250 into UTF-8, long
// enough that the output is written behind the conversion, by a thread.
inline const model::Options long_options = {"-win", "-utf8"};

inline const Bytes& long_original() {
    static const Bytes t = [] {
        std::mt19937 rng(6);
        return sample_text(3 << 20, rng);
    }();
    return t;
}

inline const Bytes& long_converted() {
    static const Bytes t = model::convert(long_options, long_original());
    return t;
}

// The files, then the options of the run.
inline std::vector<std::string> program_args(const std::vector<std::string>& files,
                                             bool long_run = false) {
    std::vector<std::string> a = files;
    const model::Options& o = long_run ? long_options : fault_options;
    a.insert(a.end(), o.begin(), o.end());
    return a;
}

} // namespace zebulo::test
