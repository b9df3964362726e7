#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "streams.hpp"
#include "support.hpp"

namespace zebulo {
namespace {

using test::Bytes;

Bytes held(InputStream& in) {
    return Bytes(reinterpret_cast<char*>(in.data()), in.size());
}

TEST(Streams, GivenBackBytesComeFirstAndTheEndIsTold) {
    int fd = test::memory_file("abcdefg");
    InputStream in(fd, 3);
    ASSERT_EQ(in.fill(), InputStream::Fill::data);
    EXPECT_EQ(held(in), "abc");
    in.consume(1); // "bc" given back
    ASSERT_EQ(in.fill(), InputStream::Fill::data);
    EXPECT_EQ(held(in), "bcdef");
    in.consume(5);
    ASSERT_EQ(in.fill(), InputStream::Fill::data);
    EXPECT_EQ(held(in), "g");
    in.consume(0); // "g" given back: the end comes with it still there
    ASSERT_EQ(in.fill(), InputStream::Fill::end);
    EXPECT_EQ(held(in), "g");
    in.consume(1);
    EXPECT_EQ(in.fill(), InputStream::Fill::end);
    EXPECT_EQ(in.size(), 0u);
    ::close(fd);
}

TEST(Streams, AReadFailureIsNotTheEnd) {
    int dir = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    InputStream in(dir);
    EXPECT_EQ(in.fill(), InputStream::Fill::error);
    ::close(dir);
}

TEST(Streams, FailedWritesAreRemembered) {
    OutputStream full(::open("/dev/full", O_WRONLY));
    const std::uint8_t bytes[] = {'a', 'b'};
    EXPECT_FALSE(full.write(bytes, 2));
    EXPECT_FALSE(full.ok());
    EXPECT_FALSE(full.close());

    // Into a regular file whole pages go out at once; the rest waits for
    // flush, and a failure there is told by close. A file sealed against
    // writing makes that write fail.
    int sealed = ::memfd_create("sealed", MFD_ALLOW_SEALING);
    ASSERT_GE(sealed, 0);
    ASSERT_EQ(::fcntl(sealed, F_ADD_SEALS, F_SEAL_WRITE), 0);
    OutputStream pages(sealed);
    EXPECT_TRUE(pages.write_pages(bytes, 2)) << "less than a page is held back";
    EXPECT_FALSE(pages.close());

    // Anything else gets each piece at once.
    OutputStream device(::open("/dev/full", O_WRONLY));
    EXPECT_FALSE(device.write_pages(bytes, 2));

    int fd = test::memory_file("");
    {
        OutputStream out(::dup(fd));
        EXPECT_TRUE(out.write_pages(bytes, 2));
        EXPECT_TRUE(out.write(bytes, 1)) << "a plain write sends what is held back first";
        EXPECT_TRUE(out.sync());
        EXPECT_TRUE(out.close());
    }
    EXPECT_EQ(test::read_fd(fd), "aba");
    ::close(fd);
}

} // namespace
} // namespace zebulo
