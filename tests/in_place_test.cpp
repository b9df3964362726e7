// In-place runs of the built program under races: the source renamed and
// replaced while it is converted, and two runs on one file at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/manual_pages.hpp"
#include "support/model.hpp"
#include "support/phases.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

// ---- The source renamed and replaced while it is being converted -------------

TEST(InPlace, NameSwappedDuringTheConversion) {
    const Bytes& old_text = huge_text();
    const Bytes victim = "not to be touched\n";
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a symbolic link put in its place" : "another file put in its place");
        bool caught = false;
        // Stopping the child mid-conversion depends on timing, so a miss is retried up to five
        // times. Each attempt gets a fresh directory and source, because a missed run may already
        // have converted its file.
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            TempDir d;
            ASSERT_EQ(::mkdir((d / "shared").c_str(), 0755), 0);
            write_file(d / "shared/doc.txt", old_text);
            write_file(d / "victim.txt", victim);
            pid_t pid = launch(zebulo_program({"shared/doc.txt", "-win", "-latin2"}, d.path()));
            // When this returns true the child stays stopped until the SIGCONT below, so the
            // rename and the replacement are both finished before it takes another step.
            caught = stop_in(pid, Phase::conversion, d.path(), d / "shared/doc.txt", {});
            if (caught) {
                ASSERT_EQ(::rename((d / "shared/doc.txt").c_str(), (d / "shared/doc.old").c_str()),
                          0);
                // The link target is resolved from the directory holding the link: "../victim.txt"
                // inside shared names victim.txt at the top of the temporary directory.
                if (link)
                    ASSERT_EQ(::symlink("../victim.txt", (d / "shared/doc.txt").c_str()), 0);
                else
                    write_file(d / "shared/doc.txt", victim);
                ::kill(pid, SIGCONT);
            }
            // A missed run is waited for as well, so that it has ended before its directory goes
            // away and the next attempt starts.
            int status = wait_bounded(pid);
            if (!caught) continue;
            EXPECT_EQ(status, 1);
            EXPECT_SAME_BYTES(read_file(d / "victim.txt"), victim);
            // Reading follows a symbolic link, so this one check serves both variants: the name
            // must still lead to the victim's text.
            EXPECT_SAME_BYTES(read_file(d / "shared/doc.txt"), victim);
            EXPECT_SAME_BYTES(read_file(d / "shared/doc.old"), old_text)
                << "the renamed source changed";
            EXPECT_FALSE(has_work_file(d.path())) << joined(d.list());
        }
        // Without this, five misses in a row would pass with none of the checks above having run.
        EXPECT_TRUE(caught) << "the run was never caught converting";
    }
}

// ---- The source changed by a writer that takes no lock -----------------------

// Text appended, or written over, by another process while the source is
// converted, or once it is read and the work file is being put on the disk:
// the source stays as that process left it, and the work file goes. So too
// where the text comes out the same as the source was when the read began.
TEST(InPlace, SourceChangedDuringTheRunIsLeftAsItIs) {
    const Bytes& old_text = huge_text();
    struct Case {
        const char* what;
        Phase phase;
        bool append; // else the first bytes are written over
        const char* to = "-utf8";
    };
    for (Case c : {Case{"appended while converting", Phase::conversion, true},
                   Case{"appended once read", Phase::syncing, true},
                   Case{"written over once read", Phase::syncing, false},
                   Case{"written over while converting into the same standard", Phase::conversion,
                        false, "-win"}}) {
        SCOPED_TRACE(c.what);
        bool caught = false;
        for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
            TempDir d;
            write_file(d / "doc.txt", old_text);
            int out[2];
            ASSERT_EQ(::pipe(out), 0);
            pid_t pid = launch(zebulo_program({"doc.txt", "-win", c.to}, d.path()), out[1]);
            ::close(out[1]);
            caught = stop_in(pid, c.phase, d.path(), d / "doc.txt", {});
            Bytes changed = old_text;
            if (caught) {
                int fd = ::open((d / "doc.txt").c_str(), O_WRONLY | (c.append ? O_APPEND : 0));
                ASSERT_GE(fd, 0);
                const Bytes line = "APPENDED\n";
                ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
                ::close(fd);
                if (c.append)
                    changed += line;
                else
                    changed.replace(0, line.size(), line);
                ::kill(pid, SIGCONT);
            }
            std::string printed = drain(out[0]);
            ::close(out[0]);
            int status = wait_bounded(pid);
            if (!caught) continue;
            EXPECT_EQ(status, 1);
            EXPECT_EQ(printed, model::write_error);
            EXPECT_SAME_BYTES(read_file(d / "doc.txt"), changed);
            EXPECT_FALSE(has_work_file(d.path())) << joined(d.list());
        }
        EXPECT_TRUE(caught) << "the run was never caught in that phase";
    }
}

// ---- Two in-place runs on one file at once -----------------------------------

struct PairCase {
    const char* label;
    // File names here must not begin with '-', since the test tells options from names by that
    // character alone.
    std::vector<std::string> first, second; // whole argument lists
};

// GoogleTest finds this by argument-dependent lookup and prints the label for the parameter, so it
// must stay in the namespace of PairCase.
void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.label;
}

class SimultaneousRuns : public testing::TestWithParam<PairCase> {};

// The result always equals the two runs one after the other, in either order.
TEST_P(SimultaneousRuns, GiveTwoRunsInSequence) {
    const PairCase& c = GetParam();
    const Bytes text = large_text(2 << 20);
    auto options = [](std::vector<std::string> args) {
        // Keeps only the options for the model, which is given text instead of a file: {"./a.txt",
        // "-CRLF"} becomes {"-CRLF"}.
        args.erase(std::remove_if(args.begin(), args.end(),
                                  [](const std::string& a) { return a[0] != '-'; }),
                   args.end());
        return args;
    };
    // The inner call is the run that goes first; its output is the input of the outer one.
    const Bytes a_then_b =
        model::convert(options(c.second), model::convert(options(c.first), text));
    const Bytes b_then_a =
        model::convert(options(c.first), model::convert(options(c.second), text));
    // If the second conversion changed nothing, a lost run would still give the expected bytes, so
    // the options of a pair must have a visible effect when applied in turn.
    ASSERT_TRUE(a_then_b != model::convert(options(c.first), text))
        << "one run would look like two";
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        TempDir d;
        write_file(d / "a.txt", text);
        // Both names refer to one inode, which lets a pair reach the same file by different paths.
        ASSERT_EQ(::link((d / "a.txt").c_str(), (d / "b.txt").c_str()), 0);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        // Both children write into one pipe. The parent closes its own write end after the
        // launches, as otherwise reading to the end of the pipe would never finish.
        pid_t p1 = launch(zebulo_program(c.first, d.path()), out[1]);
        pid_t p2 = launch(zebulo_program(c.second, d.path()), out[1]);
        ::close(out[1]);
        // Draining only after both exits works because hardly any output is expected; a child that
        // filled the pipe would block and not exit.
        int s1 = wait_bounded(p1), s2 = wait_bounded(p2);
        std::string printed = drain(out[0]);
        ::close(out[0]);
        EXPECT_EQ(s1, 0);
        EXPECT_EQ(s2, 0);
        EXPECT_EQ(printed, "");
        Bytes now = read_file(d / "a.txt");
        EXPECT_EQ(now.find('\0'), Bytes::npos) << "zero bytes in the result";
        // Either order is accepted, as nothing decides which run wins. Where both argument lists
        // carry the same options, the two expected results are identical.
        EXPECT_TRUE(now == a_then_b || same_bytes(now, b_then_a)) << "nor the other order";
        EXPECT_FALSE(has_work_file(d.path())) << joined(d.list());
        // One failed trial is enough; further ones would repeat the same large mismatch.
        if (HasFailure()) break;
    }
}

// The label becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimultaneousRuns,
    testing::Values(
        PairCase{"HardLinks", {"a.txt", "-win", "-latin2"}, {"b.txt", "-win", "-latin2"}},
        PairCase{"SameName", {"a.txt", "-win", "-latin2"}, {"a.txt", "-win", "-latin2"}},
        PairCase{"LineEnds", {"./a.txt", "-CRLF"}, {"b.txt", "-LF"}}),
    [](const testing::TestParamInfo<PairCase>& i) { return std::string(i.param.label); });

} // namespace
} // namespace zebulo::test
