// Runs the text check over many inputs, for bench/text_check.py.
//
//   text_check files    # NUL-separated file names on standard input
//   text_check records  # records on standard input: an 8-byte little-endian
//                       # length, then that many bytes
//
// One line per input: "text" or "not", the offset and value of the byte that
// decided, "utf16" or "-", and (for files) the name.
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "text_check.hpp"

namespace {

void print(const zebulo::TextCheck& c, const char* name) {
    const zebulo::TextCheck::Finding f = c.first();
    if (c.text())
        std::printf("text\t-\t-\t-\t%s\n", name);
    else
        std::printf("not\t%llu\t%02X\t%s\t%s\n", static_cast<unsigned long long>(f.offset), f.value,
                    f.utf16 ? "utf16" : "-", name);
}

bool read_whole(std::FILE* in, void* p, std::size_t n) {
    return std::fread(p, 1, n, in) == n;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    std::vector<std::uint8_t> buf(128 * 1024);
    if (mode == "files") {
        std::string name;
        for (int ch; (ch = std::getchar()) != EOF;) {
            if (ch != 0) {
                name += static_cast<char>(ch);
                continue;
            }
            zebulo::TextCheck c;
            const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                std::printf("error\t-\t-\t-\t%s\n", name.c_str());
                name.clear();
                continue;
            }
            for (ssize_t got; c.text() && (got = ::read(fd, buf.data(), buf.size())) > 0;)
                c.count(buf.data(), static_cast<std::size_t>(got));
            ::close(fd);
            print(c, name.c_str());
            name.clear();
        }
        return 0;
    }
    if (mode == "records") {
        for (std::uint8_t len[8]; read_whole(stdin, len, 8);) {
            std::uint64_t n = 0;
            for (int i = 7; i >= 0; --i) n = n << 8 | len[i];
            zebulo::TextCheck c;
            while (n) {
                const std::size_t k = n < buf.size() ? static_cast<std::size_t>(n) : buf.size();
                if (!read_whole(stdin, buf.data(), k)) return 1;
                c.count(buf.data(), k);
                n -= k;
            }
            print(c, "");
            std::fflush(stdout);
        }
        return 0;
    }
    std::fprintf(stderr, "usage: text_check files|records\n");
    return 2;
}
