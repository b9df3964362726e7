// Runs under the limits a shell sets: a file-size limit that a write reaches,
// and an address-space limit that a buffer does not fit in. Either the run
// succeeds, or it fails with its message and status 1 and loses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"
#include "support/sanitizers.hpp"
#include "support/text.hpp"

namespace zebulo::test {
namespace {

const std::string read_error(model::read_error);
const std::string write_error(model::write_error);

Bytes text(std::size_t size) {
    std::mt19937 rng(static_cast<unsigned>(size));
    return sample_text(size, rng);
}

struct SizeCase {
    const char* label;
    std::size_t size;  // of the source
    bool in_place;     // else into dest.txt
    const char* limit; // ulimit -f, in KiB
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.label;
}

class FileSizeLimit : public testing::TestWithParam<SizeCase> {};

// A write beyond the limit fails (no SIGXFSZ): the message, status 1, the
// source untouched and no work file.
TEST_P(FileSizeLimit, WriteErrorAndSourceUntouched) {
    const SizeCase& c = GetParam();
    TempDir d;
    const Bytes source = text(c.size);
    write_file(d / "src.txt", source);
    std::string dest = c.in_place ? "" : " dest.txt";
    Finished f = shell(std::string("ulimit -f ") + c.limit + "; exec $Z src.txt" + dest +
                           " -win -utf8 -CRLF",
                       d.path());
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, write_error);
    EXPECT_EQ(f.err, "");
    EXPECT_SAME_BYTES(read_file(d / "src.txt"), source);
    EXPECT_TRUE(work_files(d).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FileSizeLimit,
                         testing::Values(SizeCase{"in_place_source_beyond", 3 << 20, true, "1000"},
                                         SizeCase{"in_place_grows_beyond", 900 << 10, true, "1000"},
                                         SizeCase{"direct_source_beyond", 3 << 20, false, "1000"},
                                         SizeCase{"direct_grows_beyond", 900 << 10, false, "1000"}),
                         [](const testing::TestParamInfo<SizeCase>& i) {
                             return std::string(i.param.label);
                         });

// The address space limited in steps from where the program can just start
// to where the whole run fits: every run either converts, or says "Blad
// odczytu." with status 1, nothing on standard error, and no file touched.
TEST(AddressSpaceLimit, ConvertsOrTouchesNothing) {
    if (address_sanitizer)
        GTEST_SKIP() << "the address sanitizer needs more address space than any limit here";
    if (thread_sanitizer)
        GTEST_SKIP() << "the thread sanitizer maps its shadow memory in more address space than "
                        "any limit here";
    const model::Options options = {"-win", "-utf8", "-CRLF", "-MIME"};
    const Bytes source = text(2 << 20);
    const Bytes earlier = "an earlier destination\n";
    // The lowest limit (KiB) at which the program starts at all: the usage line.
    int lowest = 0;
    for (int kib = 1024; kib <= 65536; kib += 256) {
        TempDir d;
        if (shell("ulimit -v " + std::to_string(kib) + "; exec $Z", d.path()).status == 0) {
            lowest = kib;
            break;
        }
    }
    ASSERT_GT(lowest, 0) << "the program never started under a limit";
    // In place, into another file, and -auto on a pipe (whose letter step
    // is known only once the destination is open) out of UTF-8.
    struct Route {
        const char* name;
        std::string command; // after "ulimit -v N; "
        Bytes source;
        const char* result;
        Bytes converted;
    };
    // Without NULs, which would make it no text for -auto.
    Bytes text_only = source;
    std::replace(text_only.begin(), text_only.end(), '\0', ' ');
    const Bytes utf8 = model::convert({"-win", "-utf8"}, text_only);
    std::string args;
    for (const std::string& o : options) args += " " + o;
    const Route routes[] = {
        {"in place", "exec $Z src.txt" + args, source, "src.txt", model::convert(options, source)},
        {"into another file", "exec $Z src.txt dest.txt" + args, source, "dest.txt",
         model::convert(options, source)},
        {"-auto on a pipe", "cat src.txt | $Z /dev/stdin dest.txt -auto -latin2", utf8, "dest.txt",
         model::convert({"-utf8", "-latin2"}, utf8)},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        int failed = 0, converted_runs = 0;
        for (int kib = lowest; kib < lowest + 12288 && converted_runs < 3; kib += 16) {
            SCOPED_TRACE("ulimit -v " + std::to_string(kib));
            TempDir d;
            write_file(d / "src.txt", r.source);
            write_file(d / "dest.txt", earlier);
            Finished f = shell("ulimit -v " + std::to_string(kib) + "; " + r.command, d.path());
            EXPECT_EQ(f.err, "");
            if (f.status == 0) {
                ++converted_runs;
                EXPECT_EQ(f.out, "");
                EXPECT_SAME_BYTES(read_file(d / r.result), r.converted);
            } else {
                ++failed;
                EXPECT_EQ(f.status, 1);
                EXPECT_EQ(f.out, read_error);
                EXPECT_SAME_BYTES(read_file(d / "src.txt"), r.source);
                EXPECT_SAME_BYTES(read_file(d / "dest.txt"), earlier);
            }
            EXPECT_TRUE(work_files(d).empty());
            if (HasFailure()) return;
        }
        // Both outcomes met: the steps crossed the point where the buffers fit.
        EXPECT_GT(failed, 0);
        EXPECT_GT(converted_runs, 0);
    }
}

} // namespace
} // namespace zebulo::test
