// An input larger than 4 GiB, streamed through a pipe: a sparse file with real
// text at its start, around the 2 GiB and 4 GiB marks and at its end, converted
// to standard output and checked as it arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

TEST(LongStream, InputBeyondFourGiBThroughAPipe) {
    TempDir d;
    const off_t four_gib = off_t{1} << 32;
    const off_t size = four_gib + (off_t{1} << 20) + 123;
    const Bytes text = "Zazolc \xBF\xF3\xB3\x9F\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1 \xA5\x8C\xAF\x8F\r\n";
    const Bytes want = model::convert({"-win", "-latin2"}, text);
    ASSERT_EQ(want.size(), text.size());
    const off_t marks[] = {0, (off_t{1} << 31) - 7, four_gib - 11, four_gib,
                           size - static_cast<off_t>(text.size())};
    {
        int fd = ::open((d / "big.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        for (off_t at : marks)
            ASSERT_EQ(::pwrite(fd, text.data(), text.size(), at),
                      static_cast<ssize_t>(text.size()));
        ::close(fd);
    }

    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    int err_fd = ::open((d / "stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    Spawn s{ZEBULO_BINARY, {"zebulo", "big.txt", "/dev/stdout", "-win", "-latin2"}, d.path()};
    auto started = std::chrono::steady_clock::now();
    pid_t pid = start(s, pipe_fds[1], err_fd);
    ::close(pipe_fds[1]);
    ::close(err_fd);

    // The checker: every byte is zero except the converted text at the marks.
    const std::size_t chunk = 1 << 20;
    std::vector<char> got(chunk), expected(chunk, 0);
    off_t at = 0;
    std::size_t wrong_chunks = 0;
    for (;;) {
        ssize_t n = ::read(pipe_fds[0], got.data(), chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        auto len = static_cast<std::size_t>(n);
        auto overlay = [&](bool put) {
            for (off_t m : marks)
                for (std::size_t i = 0; i < want.size(); ++i)
                    if (m + off_t(i) >= at && m + off_t(i) < at + off_t(len))
                        expected[std::size_t(m + off_t(i) - at)] = put ? want[i] : 0;
        };
        overlay(true);
        if (std::memcmp(got.data(), expected.data(), len) != 0) ++wrong_chunks;
        overlay(false);
        at += n;
    }
    ::close(pipe_fds[0]);
    int status = wait_status(pid);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("seconds", std::to_string(seconds));

    EXPECT_EQ(status, 0);
    EXPECT_EQ(at, size);
    EXPECT_EQ(wrong_chunks, 0u);
    EXPECT_EQ(read_file(d / "stderr"), "");
}

} // namespace
} // namespace zebulo::test
