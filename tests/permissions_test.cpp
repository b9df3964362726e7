// Runs of the built program as an unprivileged user, on files and folders
// that user may not write.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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

// Runs as an unprivileged user, so that permissions hold (root ignores them).
// The folder `d` is made that user's; it holds only what a test and the
// program put there.
class Unprivileged : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = ::geteuid() == 0;
        if (root_ && !tool_present(setpriv_path)) GTEST_SKIP() << "setpriv is not installed";
        give(d.path());
        // The built program, if every user may reach it; else a copy in a
        // folder of its own, beside `d`.
        program_ = zebulo_binary();
        if (!reachable_by_all(program_)) {
            bin_.emplace();
            std::filesystem::copy_file(program_, *bin_ / "zebulo");
            give(bin_->path());
            program_ = *bin_ / "zebulo";
        }
    }
    static bool reachable_by_all(std::filesystem::path p) {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        for (p = p.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
            if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        return true;
    }
    // The folder or file becomes the unprivileged user's.
    void give(const std::string& path) {
        if (root_ && ::chown(path.c_str(), 65534, 65534) != 0) FAIL() << "chown " << path;
    }
    Finished run_as_user(std::vector<std::string> args, const std::string& cwd) {
        std::vector<std::string> argv = {"zebulo"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!root_) return run(Spawn{program_, argv, cwd});
        std::vector<std::string> wrapped = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", program_};
        wrapped.insert(wrapped.end(), argv.begin() + 1, argv.end());
        return run(Spawn{setpriv_path, wrapped, cwd});
    }
    // Takes write permission away from the user (as root: the file stays root's).
    void forbid_writing(const std::string& path, mode_t mode) {
        if (!root_) ::chmod(path.c_str(), mode);
    }

    bool root_ = false;
    std::string program_;
    std::optional<TempDir> bin_;
    TempDir d;
};

// The source is opened for writing before anything is made.
TEST_F(Unprivileged, ReadOnlySourceInPlaceIsRefusedBeforeAnythingIsMade) {
    write_file(d / "a.txt", original());
    forbid_writing(d / "a.txt", 0444);
    Finished f = run_as_user(program_args({"a.txt"}), d.path());
    EXPECT_EQ(f.out, write_error);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "");
    EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
    EXPECT_EQ(d.list(), std::vector<std::string>{"a.txt"});
}

// In a run over many files, a file the user may not write is an error that
// names the system's reason; the others are converted, and the run's status
// is 1. A folder the user may not write takes no work file: the current
// folder does.
TEST_F(Unprivileged, ManyFilesNameTheReason) {
    const std::string text = "Za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1\n";
    std::filesystem::create_directory(d / "t");
    give(d / "t");
    std::filesystem::create_directory(d / "t/locked");
    write_file(d / "t/mine.txt", text);
    give(d / "t/mine.txt");
    write_file(d / "t/theirs.txt", text);
    forbid_writing(d / "t/theirs.txt", 0444);
    write_file(d / "t/locked/in.txt", text);
    give(d / "t/locked/in.txt");
    forbid_writing(d / "t/locked", 0555); // as root: the folder stays root's
    Finished f = run_as_user({"--files", "-win", "-latin2", "t"}, d.path());
    EXPECT_EQ(f.status, 1) << f.out << f.err;
    const std::string converted = model::convert({"-win", "-latin2"}, text);
    EXPECT_NE(f.out.find("t/theirs.txt\t-win\terror: Permission denied\n"), std::string::npos)
        << f.out;
    EXPECT_NE(f.out.find("t/mine.txt\t-win\tconverted\n"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("t/locked/in.txt\t-win\tconverted\n"), std::string::npos) << f.out;
    EXPECT_SAME_BYTES(read_file(d / "t/theirs.txt"), text);
    EXPECT_SAME_BYTES(read_file(d / "t/mine.txt"), converted);
    EXPECT_SAME_BYTES(read_file(d / "t/locked/in.txt"), converted);
    EXPECT_TRUE(work_files(d.path()).empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d / "t"), {}), 3);
}

TEST_F(Unprivileged, UnwritableCurrentFolder) {
    std::filesystem::create_directory(d / "here");
    std::filesystem::create_directory(d / "there");
    give(d / "there");
    write_file(d / "there/a.txt", original());
    give(d / "there/a.txt");
    forbid_writing(d / "here", 0555);
    Finished f = run_as_user(program_args({"../there/a.txt"}), d / "here");
    EXPECT_EQ(f.out, no_work_file);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "");
    EXPECT_SAME_BYTES(read_file(d / "there/a.txt"), original());
    EXPECT_TRUE(std::filesystem::is_empty(d / "here"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d / "there"), {}), 1);
}

} // namespace
} // namespace zebulo::test
