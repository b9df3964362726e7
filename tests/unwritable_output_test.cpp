// Runs of the built program whose output cannot be written: standard output
// full, closed or a broken pipe, and a full device as the destination.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/faulty_run.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

const std::string read_error(model::read_error);
const std::string write_error(model::write_error);

// Standard output that cannot be written: the message is lost, and the exit
// status says so (1), or keeps the command-line error (2).
struct OutputCase {
    // Also the test's name suffix through the lambda given to the suite, so it must be unique
    // among the cases and hold just letters, digits and underscores, as GoogleTest requires.
    const char* what;
    Spawn::Out out;
    std::vector<std::string> args;
    int status;
};

std::string PrintToString(const OutputCase& c) {
    return c.what;
}

class UnwritableOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(UnwritableOutput, StatusTellsTheMessageWasLost) {
    const OutputCase& oc = GetParam();
    TempDir d;
    write_file(d / "a.txt", original());
    // argv[0] is the program's own name; the case's arguments follow it, and relative names such
    // as a.txt resolve in the fresh directory.
    Spawn s{zebulo_binary(), {"zebulo"}, d.path()};
    s.argv.insert(s.argv.end(), oc.args.begin(), oc.args.end());
    s.out = oc.out;
    // On Linux a write to /dev/full fails with ENOSPC, as on a disk with no room left.
    s.stdout_path = "/dev/full";
    Finished f = run(s);
    // A write to a pipe without a reader raises SIGPIPE, which by default kills the process. A
    // signalled run has 128 plus the signal's number as its status, so SIGPIPE (13) would show as
    // 141 and is told apart here from an ordinary exit.
    EXPECT_FALSE(f.signalled) << "ended by signal " << f.status - 128;
    EXPECT_EQ(f.status, oc.status);
    // The lost message must not turn up on standard error instead.
    EXPECT_EQ(f.err, "");
    EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
}

const std::vector<std::string> no_args = {};
const std::vector<std::string> help = {"-h"};
const std::vector<std::string> too_few = {"a.txt"};
// The test creates a.txt alone, so the source named here cannot be opened.
const std::vector<std::string> missing = {"missing.txt", "b.txt"};
// The converted text itself goes to standard output here, so the data fails to be written, not
// just a message.
const std::vector<std::string> to_stdout = {"a.txt", "/dev/stdout", "-win", "-latin2"};
const std::vector<std::string> copy_to_stdout = {"a.txt", "/dev/stdout"};

INSTANTIATE_TEST_SUITE_P(
    Devices, UnwritableOutput,
    ::testing::Values(OutputCase{"full_usage", Spawn::Out::file, no_args, 1},
                      OutputCase{"full_help", Spawn::Out::file, help, 1},
                      OutputCase{"full_too_few", Spawn::Out::file, too_few, 2},
                      OutputCase{"full_read_error", Spawn::Out::file, missing, 1},
                      OutputCase{"full_destination", Spawn::Out::file, to_stdout, 1},
                      OutputCase{"closed_usage", Spawn::Out::closed, no_args, 1},
                      OutputCase{"closed_too_few", Spawn::Out::closed, too_few, 2},
                      OutputCase{"broken_pipe_usage", Spawn::Out::broken_pipe, no_args, 1},
                      OutputCase{"broken_pipe_help", Spawn::Out::broken_pipe, help, 1},
                      OutputCase{"broken_pipe_too_few", Spawn::Out::broken_pipe, too_few, 2},
                      OutputCase{"broken_pipe_destination", Spawn::Out::broken_pipe, to_stdout, 1},
                      OutputCase{"broken_pipe_copy", Spawn::Out::broken_pipe, copy_to_stdout, 1},
                      OutputCase{"full_copy", Spawn::Out::file, copy_to_stdout, 1}),
    [](const auto& info) { return std::string(info.param.what); });

// Standard output still works here and just the destination is full, so the message must arrive,
// unlike in the cases above.
TEST(Devices, FullDeviceAsDestination) {
    // One round converts between two standards, the other passes no options.
    for (std::vector<std::string> options :
         {std::vector<std::string>{"-win", "-latin2"}, std::vector<std::string>{}}) {
        TempDir d;
        write_file(d / "a.txt", original());
        std::vector<std::string> argv = {"zebulo", "a.txt", "/dev/full"};
        argv.insert(argv.end(), options.begin(), options.end());
        Finished f = run(Spawn{zebulo_binary(), argv, d.path()});
        EXPECT_EQ(f.out, write_error) << options.size() << " options";
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.err, "");
        EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
        // The failed run must leave no work file beside the source.
        EXPECT_EQ(d.list(), std::vector<std::string>{"a.txt"});
    }
}

} // namespace
} // namespace zebulo::test
