// In place on what is not an ordinary file on an ordinary file system: a
// block device, files of the kernel's own file systems, a character device;
// and a source on a file system that reserves no space ahead (ext2).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace zebulo::test {
namespace {

const std::string write_error(model::write_error);

Bytes text(std::size_t size) {
    std::mt19937 rng(static_cast<unsigned>(size));
    return sample_text(size, rng);
}

// Kernel files and devices, converted in place from a folder of their own:
// refused before a work file exists, or (a character device) the direct
// route.
TEST(InPlaceRefused, KernelFilesAndDevices) {
    struct Case {
        const char* path;
        int status;
        std::string out;
    };
    for (const Case& c :
         {Case{"/proc/version", 1, write_error}, Case{"/proc/sys/kernel/ostype", 1, write_error},
          Case{"/dev/null", 0, ""}}) {
        SCOPED_TRACE(c.path);
        TempDir d;
        RunResult r = run_zebulo({c.path, "-win", "-bez"}, d.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(d.list().empty());
    }
}

// A loop device over a file of text: refused, the device's bytes untouched,
// nothing made.
TEST(InPlaceRefused, BlockDevice) {
    if (::geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
    TempDir d;
    const Bytes data = text(1 << 20);
    write_file(d / "disk", data);
    Finished f = shell("losetup -f --show " + d / "disk");
    if (f.status != 0 || f.out.empty()) GTEST_SKIP() << "no loop device here: " << f.err;
    std::string device = f.out.substr(0, f.out.find('\n'));
    ASSERT_EQ(::mkdir((d / "cwd").c_str(), 0755), 0);
    RunResult r = run_zebulo({device, "-win", "-bez"}, d / "cwd");
    shell("losetup -d " + device);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, write_error);
    EXPECT_TRUE(work_files(d).empty());
    EXPECT_EQ(::rmdir((d / "cwd").c_str()), 0) << "something was made in the current folder";
    EXPECT_SAME_BYTES(read_file(d / "disk"), data);
}

// A file system image of type `type` ("ext2", "ext4") and `size` on a loop
// device, mounted on mnt in `d`, no blocks kept for root: the source and a
// filler, the current folder elsewhere.
class LoopImage {
  public:
    LoopImage(const TempDir& d, const std::string& type, const std::string& size)
        : mnt_(d / "mnt") {
        Finished f = shell("truncate -s " + size + " img && mkfs." + type +
                               " -q -F -m 0 img && mkdir mnt && mount -o loop img mnt",
                           d.path());
        mounted_ = f.status == 0;
        error_ = f.err;
    }
    ~LoopImage() {
        if (mounted_ && ::umount(mnt_.c_str()) != 0) ::umount2(mnt_.c_str(), MNT_DETACH);
    }
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::size_t free_bytes() const {
        struct statvfs v;
        if (::statvfs(mnt_.c_str(), &v) != 0) return 0;
        return static_cast<std::size_t>(v.f_bavail) * v.f_frsize;
    }

  private:
    std::string mnt_;
    bool mounted_ = false;
    std::string error_;
};

// ext2 refuses fallocate: the space the longer text needs can only be asked
// of the file system, before the source is emptied.
TEST(NoFallocate, GrowthBeyondTheFreeSpaceIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
    const model::Options options = {"-win", "-utf8", "-CRLF"};
    const Bytes source = text(1080000);
    const Bytes converted = model::convert(options, source);
    const std::size_t growth = converted.size() - source.size();
    struct Case {
        std::size_t free_space; // left after the source and the filler
        int status;
        std::string out;
    };
    for (Case c : {Case{growth / 2, 1, write_error}, Case{growth - growth / 20, 1, write_error},
                   Case{growth * 3 / 2 + (64 << 10), 0, ""}}) {
        SCOPED_TRACE("free space " + std::to_string(c.free_space) + ", growth " +
                     std::to_string(growth));
        TempDir d;
        LoopImage fs(d, "ext2", "4M");
        if (!fs.mounted()) GTEST_SKIP() << "no ext2 image can be mounted here: " << fs.error();
        {
            int fd = ::open((d / "mnt/probe").c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            int r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096);
            int e = errno;
            ::close(fd);
            ::unlink((d / "mnt/probe").c_str());
            if (r == 0) GTEST_SKIP() << "this ext2 driver reserves space ahead";
            ASSERT_EQ(e, EOPNOTSUPP);
        }
        write_file(d / "mnt/src.txt", source);
        std::size_t free_now = fs.free_bytes();
        ASSERT_GT(free_now, c.free_space);
        write_file(d / "mnt/filler", Bytes(free_now - c.free_space, 'x'));
        ASSERT_LE(fs.free_bytes(), c.free_space + 8192);
        ASSERT_EQ(::mkdir((d / "cwd").c_str(), 0755), 0);
        RunResult r = run_zebulo({"../mnt/src.txt", "-win", "-utf8", "-CRLF"}, d / "cwd");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_SAME_BYTES(read_file(d / "mnt/src.txt"), c.status == 0 ? converted : source);
        EXPECT_TRUE(work_files(d).empty());
        EXPECT_EQ(::rmdir((d / "cwd").c_str()), 0) << "a work file stayed";
    }
}

// Waits until the source is shorter than `size` with blocks for `size` bytes
// (emptied and reserved, not yet written again), and stops the run there.
// Whether it was stopped so.
bool stop_reserved(pid_t pid, const std::string& source, std::size_t size) {
    auto reserved = [&] {
        struct stat st;
        return ::stat(source.c_str(), &st) == 0 && std::size_t(st.st_size) < size &&
               std::size_t(st.st_blocks) * 512 >= size;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!reserved()) {
        int st;
        if (::waitpid(pid, &st, WNOHANG | WNOWAIT) == pid) return false;
        if (std::chrono::steady_clock::now() > end) return false;
    }
    ::kill(pid, SIGSTOP);
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
        info.si_code != CLD_STOPPED)
        return false; // it ended first
    int st;
    ::waitpid(pid, &st, WUNTRACED);
    return true;
}

// ext4 reserves: right after the source is emptied the blocks of its new
// length are its own, so a second process that fills the file system while
// the source is written again takes none of them, and the copy-back ends
// whole. The run is stopped once the source is emptied and reserved, the file
// system filled to its last block, and the run let go on.
TEST(Reservation, FillingTheFileSystemDuringTheCopyBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
    if (!tool_present("/usr/sbin/mkfs.ext4") && !tool_present("/sbin/mkfs.ext4"))
        GTEST_SKIP() << "mkfs.ext4 is not installed";
    const model::Options options = {"-win", "-utf8", "-CRLF"};
    const Bytes source = text(12 << 20);
    const Bytes converted = model::convert(options, source);
    int caught = 0;
    for (int attempt = 0; attempt < 6 && caught < 2; ++attempt) {
        TempDir d;
        LoopImage fs(d, "ext4", "64M");
        if (!fs.mounted()) GTEST_SKIP() << "no ext4 image can be mounted here: " << fs.error();
        write_file(d / "mnt/src.txt", source);
        ASSERT_EQ(::mkdir((d / "cwd").c_str(), 0755), 0);
        pid_t pid = launch(zebulo_program({"../mnt/src.txt", "-win", "-utf8", "-CRLF"}, d / "cwd"));
        bool stopped = stop_reserved(pid, d / "mnt/src.txt", converted.size());
        struct stat st {};
        bool reserved = stopped && ::stat((d / "mnt/src.txt").c_str(), &st) == 0 &&
                        std::size_t(st.st_size) < converted.size();
        std::size_t left = 0;
        if (reserved) {
            // The second process: it writes until the file system refuses.
            int fd = ::open((d / "mnt/filler").c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            const Bytes chunk(64 << 10, 'x');
            for (std::size_t n = chunk.size(); n >= 512;) {
                if (::write(fd, chunk.data(), n) < ssize_t(n)) n /= 2;
            }
            ::fsync(fd);
            ::close(fd);
            left = fs.free_bytes();
        }
        if (stopped) ::kill(pid, SIGCONT);
        int status = wait_bounded(pid);
        if (!reserved) continue;
        ++caught;
        RecordProperty("stopped_at_" + std::to_string(caught), std::to_string(st.st_size));
        RecordProperty("left_free_" + std::to_string(caught), std::to_string(left));
        SCOPED_TRACE("stopped at " + std::to_string(st.st_size) + " of " +
                     std::to_string(converted.size()) + " bytes, " + std::to_string(left) +
                     " bytes left free");
        EXPECT_LT(left, std::size_t(64) << 10) << "the file system was not filled";
        EXPECT_EQ(status, 0);
        EXPECT_SAME_BYTES(read_file(d / "mnt/src.txt"), converted);
        EXPECT_TRUE(work_files(d / "cwd").empty());
    }
    EXPECT_GT(caught, 0) << "the run was never caught with its source emptied and reserved";
}

} // namespace
} // namespace zebulo::test
