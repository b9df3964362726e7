#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "command_line.hpp"
#include "pipeline.hpp"
#include "streams.hpp"
#include "support/bytes.hpp"
#include "support/convert.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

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
    EXPECT_SAME_BYTES(test::read_fd(fd), "aba");
    ::close(fd);
}

std::size_t threads() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        n += !e.path().empty();
    return n;
}

// Writing behind: pieces converted into lent blocks, mixed with plain
// writes, arrive in order, the long text through the thread; a write refused
// behind the caller's back shows by close at the latest.
TEST(Streams, WritingBehindKeepsTheOrderAndTellsAFailure) {
    std::mt19937 rng(11);
    const Bytes text = test::random_bytes(rng, 6 << 20);
    const std::size_t most = 300000;
    for (bool fail : {false, true}) {
        int out_fd = ::memfd_create("behind", MFD_ALLOW_SEALING);
        ASSERT_GE(out_fd, 0);
        bool sealed = false;
        const std::size_t before = threads();
        std::size_t most_threads = 0;
        bool ok = true;
        {
            OutputStream out(::dup(out_fd));
            ASSERT_TRUE(out.make_blocks(most));
            for (std::size_t at = 0; at < text.size() && ok;) {
                // Now and then less than a page.
                std::size_t n = std::min<std::size_t>(text.size() - at,
                                                      rng() % 4 ? rng() % most : rng() % 5000);
                const std::uint8_t* piece = reinterpret_cast<const std::uint8_t*>(text.data() + at);
                if (rng() % 8 == 0) {
                    ok = out.write_pages(piece, n);
                } else {
                    OutputStream::Block b = out.lend();
                    std::copy_n(piece, n, b.data());
                    ok = out.write(std::move(b), n);
                }
                at += n;
                most_threads = std::max(most_threads, threads());
                if (fail && !sealed && at > (3 << 20)) {
                    // From here on every write is refused.
                    ASSERT_EQ(::fcntl(out_fd, F_ADD_SEALS, F_SEAL_WRITE), 0);
                    sealed = true;
                }
            }
            ok = ok && out.close();
        }
        EXPECT_GT(most_threads, before) << "the long text was written behind";
        // The system lists a thread for a moment after it was joined.
        for (int wait = 0; wait < 100 && threads() >= most_threads; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_LT(threads(), most_threads) << "the thread ends with the stream";
        if (fail) {
            EXPECT_FALSE(ok);
            Bytes part = test::read_fd(out_fd);
            EXPECT_TRUE(part.size() < text.size() && text.compare(0, part.size(), part) == 0)
                << "what was written is the text's beginning";
        } else {
            EXPECT_TRUE(ok);
            EXPECT_SAME_BYTES(test::read_fd(out_fd), text);
        }
        ::close(out_fd);
    }
}

// The copy route and whole-page writes: what arrives is what was sent, also
// when the kernel copy is refused (a pipe) and when bytes already stand in
// the input stream.
TEST(Copy, KernelCopyAndItsFallback) {
    std::mt19937 rng(8);
    const Bytes text = test::random_bytes(rng, 300000);
    for (bool pipe_input : {false, true}) {
        for (std::size_t block : {1, 4096, 65536}) {
            int fd;
            if (pipe_input) {
                int p[2];
                ASSERT_EQ(::pipe(p), 0);
                ASSERT_EQ(::fcntl(p[1], F_SETPIPE_SZ, 1 << 20) > 0, true);
                ASSERT_EQ(::write(p[1], text.data(), text.size()),
                          static_cast<ssize_t>(text.size()));
                ::close(p[1]);
                fd = p[0];
            } else {
                fd = test::memory_file(text);
            }
            int out_fd = test::memory_file("");
            InputStream in(fd, block);
            ASSERT_EQ(in.fill(), InputStream::Fill::data);
            {
                OutputStream out(::dup(out_fd));
                ASSERT_EQ(copy_rest(in, out), Copied::done);
                ASSERT_TRUE(out.close());
            }
            ASSERT_SAME_BYTES(test::read_fd(out_fd), text)
                << "pipe " << pipe_input << ", block " << block;
            ::close(fd);
            ::close(out_fd);
        }
    }
}

TEST(Copy, WholePageWritesKeepTheOrder) {
    std::mt19937 rng(9);
    const Bytes text = test::random_bytes(rng, 100000);
    int out_fd = test::memory_file("");
    {
        OutputStream out(::dup(out_fd));
        for (std::size_t at = 0; at < text.size();) {
            std::size_t n = std::min<std::size_t>(text.size() - at, rng() % 9000);
            if (rng() % 5 == 0) {
                ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>(text.data() + at), 0));
                ASSERT_TRUE(out.flush());
            }
            ASSERT_TRUE(
                out.write_pages(reinterpret_cast<const std::uint8_t*>(text.data() + at), n));
            at += n;
        }
        ASSERT_TRUE(out.close());
    }
    EXPECT_SAME_BYTES(test::read_fd(out_fd), text);
    ::close(out_fd);
}

// A conversion compared with a file writes nothing while its text is the
// file's own: a text that differs is written whole from its first piece that
// differs on (the file's bytes before it copied in), one that is the file or
// a beginning of it only by write_held(). By the letter map in place (-win
// -win) and through the lent blocks (-latin2 -utf8 on ASCII), in small blocks.
TEST(Streams, ATextTheSameAsTheComparedFileIsHeldBack) {
    std::mt19937 rng(28);
    Bytes text = test::sample_text(300 * 1024 + 17, rng);
    Bytes ascii = text;
    for (char& c : ascii) c = static_cast<char>(c & 0x7F);
    struct Case {
        const char* what;
        Bytes file; // compared with; the text is `ascii`
        bool same;  // the text is the file's own so far at the end
    };
    auto changed_at = [&](std::size_t at) {
        Bytes f = ascii;
        f[at] = static_cast<char>(f[at] ^ 1);
        return f;
    };
    for (const char* from : {"-win", "-latin2"}) {
        for (const Case& c :
             {Case{"the file", ascii, true}, Case{"a beginning of it", ascii + "more", true},
              Case{"longer than it", ascii.substr(0, ascii.size() - 1), false},
              Case{"differing in its first byte", changed_at(0), false},
              Case{"differing in the middle", changed_at(150000), false},
              Case{"differing in its last byte", changed_at(ascii.size() - 1), false}}) {
            SCOPED_TRACE(std::string(from) + ": " + c.what);
            const std::vector<const char*> argv{
                "zebulo", "in", "out", from, from == std::string("-win") ? "-win" : "-utf8",
                nullptr};
            Parsed p = parse_arguments(5, argv.data());
            ASSERT_EQ(p.message, Message::none);
            const int in_fd = test::memory_file(ascii), file_fd = test::memory_file(c.file);
            const int out_fd = test::memory_file("");
            {
                const std::size_t block = 4096;
                InputStream in(in_fd, block);
                OutputStream out(::dup(out_fd), Ownership::owned, test::writing);
                SameAsFile same(file_fd);
                Converter conv(Plan(p.settings), block);
                ASSERT_TRUE(conv.prepare(out));
                out.compare_with(&same);
                ASSERT_EQ(conv.run(in, in.fill(), out), Message::none);
                EXPECT_EQ(same.same_so_far(), c.same);
                EXPECT_EQ(same.same(static_cast<off_t>(c.file.size())), c.file == ascii);
                EXPECT_SAME_BYTES(test::read_fd(out_fd), c.same ? Bytes() : ascii);
                ASSERT_TRUE(out.write_held());
                ASSERT_TRUE(out.close());
            }
            EXPECT_SAME_BYTES(test::read_fd(out_fd), ascii);
            ::close(in_fd);
            ::close(file_fd);
            ::close(out_fd);
        }
    }
}

} // namespace
} // namespace zebulo
