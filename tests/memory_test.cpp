// The peak memory of a run stays within 4 MiB, however long the text, in the
// runs that hold the most at once: -auto on a source that cannot be read
// twice (its look holds a MiB of the text), into UTF-8 where every byte of box
// drawing becomes three, -CRLF on text of nothing but line ends (each becomes
// two), in place, and into a pipe. Measured by GNU time, as the benchmarks do.
#include <gtest/gtest.h>

#include <string>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

constexpr long bound_kib = 4096;
constexpr std::size_t text_size = 6 << 20; // past the held MiB and the thread's start

struct MemoryCase {
    const char* label;
    const char* text; // box, lines, mixed or box_utf8
    const char* run;  // a bash command line; $Z is the program, "$@" what times it
};

Bytes text_of(const std::string& kind) {
    if (kind == "box") return Bytes(text_size, '\xCE'); // box drawing in code page 852
    // A line of Polish in code page 852 that -auto can tell, then nothing but
    // line ends.
    if (kind == "lines")
        return "Za\xBE\xA2\x88\x86 g\xA9\x98l\xA5 ja\xAB\xE4" + Bytes(text_size, '\n');
    if (kind == "box_utf8") {
        Bytes t;
        for (std::size_t k = 0; k < text_size / 3; ++k) t += "\xE2\x95\xAC";
        return t;
    }
    Bytes t; // mixed: a box-drawing byte, then a line end
    for (std::size_t k = 0; k < text_size / 2; ++k) t += "\xCE\n";
    return t;
}

class PeakMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(PeakMemory, StaysWithinFourMiB) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
    GTEST_SKIP() << "the bound is the optimised program's, without sanitizers";
#endif
    if (!tool_present("/usr/bin/time")) GTEST_SKIP() << "no GNU time";
    const MemoryCase& c = GetParam();
    TempDir d;
    const Bytes text = text_of(c.text);
    // The least of three runs: the pages of the shared libraries that the
    // system maps around each one used move the figure by some 300 KiB from
    // run to run; the program's own memory does not move.
    long least = 0;
    for (int k = 0; k < 3; ++k) {
        write_file(d / "text.txt", text);
        const std::string script =
            "t() { /usr/bin/time -f %M -o peak.txt \"$@\"; }; " + std::string(c.run);
        Finished f = shell(script, d.path());
        ASSERT_EQ(f.status, 0) << f.out << f.err;
        const long peak = std::stol(read_file(d / "peak.txt"));
        least = k == 0 ? peak : std::min(least, peak);
    }
    EXPECT_LE(least, bound_kib) << "KiB at the peak of " << c.run;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PeakMemory,
    testing::Values(
        MemoryCase{"pipe_auto_into_utf8", "box",
                   "cat text.txt | t $Z /dev/stdin out.txt -auto -utf8"},
        MemoryCase{"pipe_auto_crlf_line_ends", "lines",
                   "cat text.txt | t $Z /dev/stdin out.txt -auto -utf8 -CRLF"},
        MemoryCase{"pipe_to_pipe_auto_crlf_mime", "mixed",
                   "cat text.txt | t $Z /dev/stdin /dev/stdout -auto -utf8 -CRLF -MIME | cat "
                   ">/dev/null"},
        MemoryCase{"file_auto_crlf_line_ends", "lines", "t $Z text.txt out.txt -auto -utf8 -CRLF"},
        MemoryCase{"in_place_auto_into_utf8", "box", "t $Z text.txt -auto -utf8"},
        MemoryCase{"file_out_of_utf8", "box_utf8", "t $Z text.txt out.txt -utf8 -latin2"}),
    [](const testing::TestParamInfo<MemoryCase>& i) { return std::string(i.param.label); });

} // namespace
} // namespace zebulo::test
