// The whole conversion through the real streams, on every code path of the
// block loops that the processor has, against the model.
//
// Input layout: byte 0 holds the options (bit 0 "=XX" decoding, bits 1-2 the
// line-end mode, bit 3 read through a socket that keeps the pieces apart
// instead of a memory file; bits 4-7 are not used); byte 1 the source
// standard (its place in the model's list, where 9 is UTF-8; past the list:
// none), byte 2 the destination standard; bytes 3-4 the block size; bytes 5-6
// seed the sizes of the pieces the input arrives in; the rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "command_line.hpp"
#include "cpu.hpp"
#include "pipeline.hpp"
#include "support/files.hpp"
#include "support/model.hpp"

namespace {

void dump(const char* what, const std::string& s) {
    std::fprintf(stderr, "%s (%zu bytes):", what, s.size());
    for (unsigned char c : s) std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n");
}

// The program's conversion of `input`, read in blocks of `block` bytes, from a
// memory file or in pieces through a socket.
std::string convert(const zebulo::Plan& s, const std::string& input, std::size_t block, bool pieces,
                    std::uint32_t seed, zebulo::Message& m) {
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
        in_fd = zebulo::test::memory_file(input);
    }
    int out_fd = zebulo::test::memory_file("");
    {
        zebulo::InputStream in(in_fd, block);
        // Every whole page of output (pages of seven bytes, so that most blocks
        // leave a rest held back) through the thread that writes behind.
        zebulo::OutputStream out(::dup(out_fd), zebulo::Ownership::owned,
                                 zebulo::Writing{7, 0, &pthread_create});
        zebulo::Converter conv(s, block);
        if (!conv.prepare(out)) std::abort();
        m = conv.run(in, in.fill(), out);
        if (!out.close() && m == zebulo::Message::none) m = zebulo::Message::write_error;
        if (m == zebulo::Message::none) m = conv.outcome();
    }
    if (writer.joinable()) writer.join();
    std::string got = zebulo::test::read_fd(out_fd);
    ::close(in_fd);
    ::close(out_fd);
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace model = zebulo::model;
    if (size < 7) return -1;
    model::Options options;
    if (data[0] & 1) options.push_back("-MIME");
    if (int e = (data[0] >> 1) & 3) options.push_back(std::string(model::line_end_options[e - 1]));
    bool pieces = data[0] & 8;
    if (data[1] % 16 < model::standard_count) {
        options.push_back(std::string(model::standards[data[1] % 16].option));
        options.push_back(std::string(model::standards[data[2] % model::standard_count].option));
    }
    unsigned raw_block = data[3] | data[4] << 8;
    // Mostly tiny blocks, so that every rule meets a block end; sometimes larger ones.
    std::size_t block = raw_block & 0x8000 ? 1 + raw_block % 4096 : 1 + raw_block % 8;
    std::uint32_t seed = (data[5] | data[6] << 8) * 2654435761u + 1;
    std::string input(reinterpret_cast<const char*>(data) + 7, size - 7);

    // The settings as the program's command-line reader makes them.
    std::vector<const char*> argv{"zebulo", "in", "out"};
    for (const std::string& o : options) argv.push_back(o.c_str());
    argv.push_back(nullptr);
    zebulo::Parsed parsed = zebulo::parse_arguments(static_cast<int>(argv.size() - 1), argv.data());
    if (parsed.message != zebulo::Message::none) std::abort();
    const zebulo::Plan s(parsed.settings);
    bool lost = false;
    const std::string want = model::convert(options, input, &lost);
    // A character that became '?' ends the run with its own outcome.
    const zebulo::Message expected =
        lost ? zebulo::Message::characters_lost : zebulo::Message::none;
    for (zebulo::Path path : zebulo::all_paths) {
        if (!zebulo::supported(path)) continue;
        zebulo::use_path(path);
        zebulo::Message m = zebulo::Message::none;
        std::string got = convert(s, input, block, pieces, seed, m);
        if (m != expected || got != want) {
            std::fprintf(stderr, "path %s, options", zebulo::path_name(path));
            for (const std::string& o : options) std::fprintf(stderr, " %s", o.c_str());
            std::fprintf(stderr, ", block %zu, %s\n", block, pieces ? "in pieces" : "memory file");
            std::fprintf(stderr, "message %d\n", static_cast<int>(m));
            dump("input", input);
            dump("model", want);
            dump("program", got);
            std::abort();
        }
    }
    return 0;
}
