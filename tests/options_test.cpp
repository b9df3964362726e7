// The option words offered outside the program, by the bash completion and by
// the fuzz dictionary, are those the standards' records name and the others
// of the command line, no more and no fewer.
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

#include "standards.hpp"
#include "support/process.hpp"

namespace zebulo {
namespace {

// The options of the command line besides the standards.
const std::set<std::string> other_options = {"-MIME", "-LF",    "-CR",       "-CRLF",   "-auto",
                                             "-h",    "--help", "--version", "--survey"};
// And the words that only stand after one of them: --null in a survey, and
// "--", which ends its options. The dictionary has them too; a first
// argument cannot be them.
const std::set<std::string> later_options = {"--null", "--"};

std::set<std::string> expected_options() {
    std::set<std::string> all = other_options;
    for (const Standard& s : standards) all.insert(std::string(s.option));
    return all;
}

const std::string source_dir = ZEBULO_SOURCE_DIR;

// What the completion offers for "zebulo -<TAB>": everything a first
// argument may be.
std::multiset<std::string> completion_options() {
    const std::string script = "source " + source_dir +
                               "/completions/zebulo\n"
                               "COMP_WORDS=(zebulo -); COMP_CWORD=1; COMPREPLY=()\n"
                               "_zebulo zebulo - zebulo\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    test::Finished f = test::run(test::Spawn("/bin/bash", {"bash", "-c", script}));
    EXPECT_EQ(f.status, 0) << f.err;
    std::multiset<std::string> offered;
    std::istringstream lines(f.out);
    for (std::string w; std::getline(lines, w);) offered.insert(w);
    return offered;
}

// The words of the dictionary that are options: its "-..." entries.
std::multiset<std::string> dictionary_options() {
    std::ifstream in(source_dir + "/tests/fuzz/arguments.dict");
    EXPECT_TRUE(in) << "no tests/fuzz/arguments.dict";
    std::multiset<std::string> words;
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 3 || line.front() != '"' || line.back() != '"') continue;
        std::string word = line.substr(1, line.size() - 2);
        if (word.starts_with('-')) words.insert(word);
    }
    return words;
}

TEST(Options, CompletionAndDictionaryOfferEveryOptionOnce) {
    const std::set<std::string> want = expected_options();
    const std::multiset<std::string> want_once(want.begin(), want.end());
    EXPECT_EQ(completion_options(), want_once);
    std::multiset<std::string> dictionary = want_once;
    dictionary.insert(later_options.begin(), later_options.end());
    EXPECT_EQ(dictionary_options(), dictionary);
}

} // namespace
} // namespace zebulo
