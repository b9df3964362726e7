// Reads file names, one a line, from standard input and prints for each the
// standard that -auto guesses for it ("-" where it finds no Polish letter;
// where it is unsure, the standards too close to call joined by spaces, the
// best first; with --leads, a tab, the lead of the best reading over the best
// that converts differently, a tab and the letters it finds follow),
// feeding the text to the guesser in 64 KiB pieces as a run does. With
// --speed, times the counting pass alone on each code path instead: the file
// in memory, in pieces of 256 KiB, best of five passes, GB/s.
//
//   accuracy_guess [--leads] < names
//   accuracy_guess --speed FILE
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cpu.hpp"
#include "guess.hpp"

namespace {

int speed(const char* name) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return 1;
    std::vector<std::uint8_t> text;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.insert(text.end(), buf, buf + n);
    std::fclose(f);
    for (zebulo::Path p : zebulo::all_paths) {
        if (!zebulo::supported(p)) continue;
        zebulo::use_path(p);
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            zebulo::Tally t;
            auto start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < text.size(); i += 256 * 1024)
                zebulo::tally(t, text.data() + i,
                              std::min<std::size_t>(256 * 1024, text.size() - i));
            double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::min(best, s);
        }
        std::printf("%-9s %6.2f GB/s\n", zebulo::path_name(p), text.size() / best / 1e9);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--speed") == 0) return speed(argv[2]);
    const bool leads = argc == 2 && std::strcmp(argv[1], "--leads") == 0;
    std::string name;
    std::vector<std::uint8_t> buf(64 * 1024);
    while (std::getline(std::cin, name)) {
        if (name.empty()) continue;
        std::FILE* f = std::fopen(name.c_str(), "rb");
        if (!f) {
            std::cerr << "accuracy_guess: cannot read " << name << '\n';
            return 1;
        }
        zebulo::Guesser g(false); // as for a file: the whole text decides
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) g.count(buf.data(), n);
        std::fclose(f);
        std::string_view s = g.guess();
        const zebulo::Guesser::Sureness sure = g.sureness();
        // Unsure: the readings too close to call, joined by spaces.
        std::cout << (s.empty() ? std::string_view("-") : !sure.close.empty() ? sure.close : s);
        if (leads) std::cout << '\t' << sure.lead << '\t' << sure.letters;
        std::cout << '\n';
    }
    return std::cout.flush() ? 0 : 1;
}
