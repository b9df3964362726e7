// The whole conversion through the real streams, against the model.
//
// Input layout: byte 0 holds the options (bit 0 "=XX" decoding, bits 1-2 the
// line-end mode, bit 3 read through a socket that keeps the pieces apart
// instead of a memory file, bits 4-6 the code path of the block loops:
// portable, SSE2, SSSE3, AVX2 or AVX-512, where the processor has it); byte 1
// the source standard (9 and above: none), byte 2 the destination standard;
// bytes 3-4 the block size; bytes 5-6 seed the sizes of the pieces the input
// arrives in; the rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "cpu.hpp"
#include "model.hpp"
#include "run.hpp"

namespace {

int memory_file(const std::string& data) {
    int fd = ::memfd_create("convert-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        std::abort();
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents(int fd) {
    std::string s;
    char buf[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<std::size_t>(got));
    return s;
}

void dump(const char* what, const std::string& s) {
    std::fprintf(stderr, "%s (%zu bytes):", what, s.size());
    for (unsigned char c : s) std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return -1;
    zebulo::model::Conversion c;
    c.mime = data[0] & 1;
    c.line_end = (data[0] >> 1) & 3;
    bool pieces = data[0] & 8;
    zebulo::use_path(static_cast<zebulo::Path>((data[0] >> 4) % 5));
    if (data[1] % 16 < 9) {
        c.from = data[1] % 16;
        c.to = data[2] % 9;
    }
    unsigned raw_block = data[3] | data[4] << 8;
    // Mostly tiny blocks, so that every rule meets a block end; sometimes larger ones.
    std::size_t block = raw_block & 0x8000 ? 1 + raw_block % 4096 : 1 + raw_block % 8;
    std::uint32_t seed = (data[5] | data[6] << 8) * 2654435761u + 1;
    std::string input(reinterpret_cast<const char*>(data) + 7, size - 7);

    zebulo::Settings s;
    s.mime = c.mime;
    s.conv = static_cast<zebulo::LineEnd>(c.line_end);
    if (c.from != zebulo::model::no_standard) {
        for (int side : {c.from, c.to})
            for (const zebulo::Standard& st : zebulo::standards)
                if (st.option == zebulo::model::standard_names[side]) s.letters.copy(*st.table);
    }

    int in_fd = -1;
    std::thread writer;
    if (pieces) {
        // Each read of a SOCK_SEQPACKET socket returns one piece whole, so the
        // input reaches the stream in pieces of at most `block` bytes.
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
        in_fd = sv[0];
        writer = std::thread([&input, block, seed, fd = sv[1]]() mutable {
            std::size_t at = 0;
            while (at < input.size()) {
                seed = seed * 1103515245u + 12345u;
                std::size_t n = 1 + (seed >> 16) % block;
                if (n > input.size() - at) n = input.size() - at;
                if (::write(fd, input.data() + at, n) != static_cast<ssize_t>(n)) std::abort();
                at += n;
            }
            ::close(fd);
        });
    } else {
        in_fd = memory_file(input);
    }
    int out_fd = memory_file("");

    zebulo::Message m;
    {
        zebulo::InputStream in(in_fd, block);
        zebulo::OutputStream out(::dup(out_fd));
        m = zebulo::Converter(s, block).run(in, in.fill(), out);
        if (!out.close() && m == zebulo::Message::none) m = zebulo::Message::write_error;
    }
    if (writer.joinable()) writer.join();
    std::string got = contents(out_fd);
    ::close(in_fd);
    ::close(out_fd);

    std::string want = zebulo::model::convert(c, input);
    if (m != zebulo::Message::none || got != want) {
        std::fprintf(stderr, "mime %d, line end %d, standards %d -> %d, block %zu, %s\n", c.mime,
                     c.line_end, c.from, c.to, block, pieces ? "in pieces" : "memory file");
        std::fprintf(stderr, "message %d\n", static_cast<int>(m));
        dump("input", input);
        dump("model", want);
        dump("program", got);
        std::abort();
    }
    return 0;
}
