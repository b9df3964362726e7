// In-place runs of the built program on a nearly full file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

const std::string write_error(model::write_error);

// ---- A full file system ------------------------------------------------------

// A tmpfs mounted for one test, unmounted afterwards.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& path, const char* size) : path_(path) {
        if (::mkdir(path.c_str(), 0755) != 0) {
            error_ = std::string("mkdir: ") + std::strerror(errno);
        } else if (::mount("tmpfs", path.c_str(), "tmpfs", 0, size) != 0) {
            error_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallFileSystem() {
        if (mounted_ && ::umount(path_.c_str()) != 0) ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::size_t free_bytes() const {
        struct statvfs v;
        if (::statvfs(path_.c_str(), &v) != 0) return 0;
        return static_cast<std::size_t>(v.f_bavail) * v.f_frsize;
    }

  private:
    std::string path_;
    std::string error_;
    bool mounted_ = false;
};

// The source on a nearly full file system, the current folder elsewhere: a
// text that grows by more than the free space is refused before the source is
// emptied; one that grows by less is converted.
TEST(FullFileSystem, GrowthBeyondTheFreeSpaceIsRefused) {
    struct Case {
        std::size_t free_space; // left after the source is written
        std::string out;
        int status;
    };
    // 64 KiB of short lines: -CRLF adds 16 KiB.
    Bytes text;
    while (text.size() < (64u << 10)) text += "ab\n";
    const Bytes converted = model::convert({"-CRLF"}, text);
    const std::size_t growth = converted.size() - text.size();
    for (Case c : {Case{growth / 2, write_error, 1}, Case{4 * growth, "", 0}}) {
        SCOPED_TRACE("free space " + std::to_string(c.free_space));
        TempDir d;
        ASSERT_EQ(::mkdir((d / "cwd").c_str(), 0755), 0);
        SmallFileSystem fs(d / "mnt", "size=256k");
        if (!fs.mounted()) GTEST_SKIP() << "no small file system can be made here: " << fs.error();
        write_file(d / "mnt/src.txt", text);
        std::size_t free_now = fs.free_bytes();
        ASSERT_GT(free_now, c.free_space);
        write_file(d / "mnt/filler", Bytes(free_now - c.free_space, 'x'));
        ASSERT_LE(fs.free_bytes(), c.free_space + 4096);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t pid = launch(zebulo_program({d / "mnt/src.txt", "-CRLF"}, d / "cwd"), out[1]);
        ::close(out[1]);
        std::string printed = drain(out[0]);
        ::close(out[0]);
        EXPECT_EQ(wait_bounded(pid), c.status);
        EXPECT_EQ(printed, c.out);
        Bytes now = read_file(d / "mnt/src.txt");
        EXPECT_SAME_BYTES(now, c.status == 0 ? converted : text);
        EXPECT_FALSE(has_work_file(d / "cwd")) << joined(d.list());
    }
}

} // namespace
} // namespace zebulo::test
