// Reads file names, one a line, from standard input and prints for each the
// standard that -auto guesses for it ("-" where it finds no Polish letter),
// feeding the text to the guesser in 64 KiB pieces as a run does.
//
//   accuracy_guess < names
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "guess.hpp"

int main() {
    std::string name;
    std::vector<std::uint8_t> buf(64 * 1024);
    while (std::getline(std::cin, name)) {
        if (name.empty()) continue;
        std::FILE* f = std::fopen(name.c_str(), "rb");
        if (!f) {
            std::cerr << "accuracy_guess: cannot read " << name << '\n';
            return 1;
        }
        zebulo::Guesser g;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) g.count(buf.data(), n);
        std::fclose(f);
        std::string_view s = g.guess();
        std::cout << (s.empty() ? std::string_view("-") : s) << '\n';
    }
    return std::cout.flush() ? 0 : 1;
}
