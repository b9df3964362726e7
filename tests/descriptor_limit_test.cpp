// Runs of the built program with too few descriptors to open every file it
// needs: the message, the exit status and where the text is afterwards.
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

const std::string write_error(model::write_error);
const std::string no_work_file(model::no_work_file);

// Too few descriptors: the source opens for reading, and then its write
// descriptor (in place), the work file, or the destination does not.
struct LimitCase {
    const char* what;
    int descriptors;
    bool in_place;
    std::string message;
    bool work_file_kept;
};

std::string PrintToString(const LimitCase& c) {
    return c.what;
}

class DescriptorLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DescriptorLimit, NothingLost) {
    if (!tool_present(prlimit_path)) GTEST_SKIP() << "prlimit is not installed";
    const LimitCase& lc = GetParam();
    TempDir d;
    write_file(d / "a.txt", original());
    std::string limit = "--nofile=" + std::to_string(lc.descriptors);
    std::vector<std::string> argv = {"prlimit", limit + ":" + std::to_string(lc.descriptors),
                                     zebulo_binary()};
    std::vector<std::string> args =
        program_args(lc.in_place ? std::vector<std::string>{"a.txt"}
                                 : std::vector<std::string>{"a.txt", "b.txt"});
    argv.insert(argv.end(), args.begin(), args.end());
    Finished f = run(Spawn{prlimit_path, argv, d.path()});
    EXPECT_EQ(f.out, lc.message);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "");
    EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
    EXPECT_FALSE(exists(d / "b.txt"));
    std::vector<std::string> work = work_files(d);
    ASSERT_EQ(work.size(), lc.work_file_kept ? 1u : 0u);
    if (lc.work_file_kept) {
        EXPECT_SAME_BYTES(read_file(d / work[0]), converted());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DescriptorLimit,
    ::testing::Values(LimitCase{"no_write_descriptor", 4, true, write_error, false},
                      LimitCase{"no_work_file", 5, true, no_work_file, false},
                      LimitCase{"no_destination", 4, false, write_error, false}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
} // namespace zebulo::test
