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
// Those of a run over many files (--null in a survey too), and the forms the
// dictionary holds beside them: the end of the options and --jobs with its
// number.
const std::set<std::string> files_options = {"--files", "--jobs", "--keep-time", "--null"};
const std::set<std::string> dictionary_forms = {"--", "--jobs=4"};

std::set<std::string> expected_options() {
    std::set<std::string> all = other_options;
    for (const Standard& s : standards) all.insert(std::string(s.option));
    return all;
}

const std::string source_dir = ZEBULO_SOURCE_DIR;

// What the completion offers for "zebulo WORDS -<TAB>" (none: everything a
// first argument may be).
std::multiset<std::string> completion_options(const std::string& words = "",
                                              const std::string& cur = "-") {
    const std::string script = "source " + source_dir +
                               "/completions/zebulo\n"
                               "COMP_WORDS=(zebulo " +
                               words + " " + cur +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()\n"
                               "_zebulo zebulo " +
                               cur +
                               " zebulo\n"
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
    // "-" offers the short ones and --help and --version; "--" offers the long
    // ones: --files and --survey, and with --files the options it brings.
    std::multiset<std::string> short_once = want_once;
    short_once.erase("--survey");
    EXPECT_EQ(completion_options(), short_once);
    std::multiset<std::string> files_once(files_options.begin(), files_options.end());
    files_once.erase("--files");
    EXPECT_EQ(completion_options("--files -auto -utf8", "--"), files_once);
    EXPECT_EQ(completion_options("", "--"),
              (std::multiset<std::string>{"--help", "--version", "--files", "--survey"}));
    std::multiset<std::string> in_dictionary = dictionary_options();
    for (const std::string& form : dictionary_forms) {
        EXPECT_EQ(in_dictionary.count(form), 1u) << form;
        in_dictionary.erase(form);
    }
    std::multiset<std::string> all_once = want_once;
    all_once.insert(files_options.begin(), files_options.end());
    EXPECT_EQ(in_dictionary, all_once);
}

} // namespace
} // namespace zebulo
