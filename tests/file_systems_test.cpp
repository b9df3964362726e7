// In place on what is not an ordinary file on an ordinary file system: a
// block device, files of the kernel's own file systems, a character device;
// and a source on a file system that reserves no space ahead (ext2).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// An ext2 image on a loop device: ext2 refuses fallocate, so the space the
// longer text needs is asked of the file system. The source and a filler,
// the current folder elsewhere.
class Ext2Image {
  public:
    explicit Ext2Image(const TempDir& d) : mnt_(d / "mnt") {
        Finished f = shell("truncate -s 4M img && mkfs.ext2 -q -F -m 0 img && mkdir mnt && "
                           "mount -o loop img mnt",
                           d.path());
        mounted_ = f.status == 0;
        error_ = f.err;
    }
    ~Ext2Image() {
        if (mounted_ && ::umount(mnt_.c_str()) != 0) ::umount2(mnt_.c_str(), MNT_DETACH);
    }
    Ext2Image(const Ext2Image&) = delete;
    Ext2Image& operator=(const Ext2Image&) = delete;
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
        Ext2Image fs(d);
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

} // namespace
} // namespace zebulo::test
