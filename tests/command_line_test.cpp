/*
 * Checks how argument lists become a message and settings, and tries message texts and file name
 * comparison on their own. Argument lists go through parse(), which keeps the strings alive and
 * calls parse_arguments() the way main would be called, with the program name first. The answer
 * table looks at the message alone; the settings tests go on to read file names, line ends and
 * standards from the same Parsed value. The last two tests parse nothing: they call message_text()
 * and same_name() directly.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "support/model.hpp"

namespace zebulo {
namespace {

// The settings point into the argument vector, so the arguments are kept for
// the whole test program.
Parsed parse(std::vector<std::string> args) {
    // A list never moves its nodes when it grows, so pointers taken in an earlier call stay valid
    // after later ones.
    static std::list<std::vector<std::string>> kept;
    kept.push_back(std::move(args));
    std::vector<const char*> argv{"zebulo"};
    for (const std::string& a : kept.back()) argv.push_back(a.c_str());
    // The closing null is stored but not counted: {"a.txt", "b.txt"} fills four entries and passes
    // 3. This array dies on return; only the strings it points to live on.
    argv.push_back(nullptr);
    return parse_arguments(static_cast<int>(argv.size() - 1), argv.data());
}

// Quotes each argument so that an empty one still shows in a failure: {"", "b.txt"} gives " ''
// 'b.txt'".
std::string join(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) {
        s += " '";
        s += a;
        s += '\'';
    }
    return s;
}

// A lone -x is too_few, not bad_arguments, so the count decides before the unknown option does.
// One standard without a second is refused, and so is a repeated -MIME, while line-end options may
// repeat.
TEST(CommandLine, Answers) {
    struct Case {
        std::vector<std::string> args;
        Message want;
    } cases[] = {
        {{}, Message::usage},
        {{"-h"}, Message::help},
        {{"-H"}, Message::help},
        {{"a.txt"}, Message::too_few},
        {{"-x"}, Message::too_few},
        {{"a.txt", "-h"}, Message::bad_arguments},
        {{"a.txt", "-mzv", "-MIME", "b.txt", "-latin2", "-CRLF"}, Message::none},
        // seven are counted before any is looked at
        {{"a", "b", "c", "-d", "-e", "-f", "-g"}, Message::too_many},
        {{"a.txt", "-mzv", "b.txt"}, Message::bad_arguments},
        {{"a.txt", "-mzv", "-win", "-latin2"}, Message::bad_arguments},
        {{"a.txt", "b.txt", "c.txt"}, Message::bad_arguments},
        {{"a.txt", "-MIME", "-mime"}, Message::bad_arguments},
        {{"-mzv", "-latin2"}, Message::bad_arguments},
        {{"-LF", "-CR"}, Message::bad_arguments},
        {{"a.txt", "-lat", "b.txt"}, Message::bad_arguments},
        {{"a.txt", "b.txt", "-LFX"}, Message::bad_arguments},
        {{"a.txt", "b.txt", "-"}, Message::bad_arguments},
        {{"a.txt", "b.txt", "--win"}, Message::bad_arguments},
        {{"a.txt", "b.txt", "-w\xC4\xB1n"}, Message::bad_arguments}, // only ASCII letters fold
        {{"a.txt", "b.txt", "-%s%n"}, Message::bad_arguments},
        {{"a.txt", "b.txt"}, Message::none},
        {{"a.txt", "b.txt", "-LF"}, Message::none},
        {{"", "b.txt"}, Message::none}, // an empty argument is a file name
        {{"-win", "a.txt", "-latin2"}, Message::none},
        {{"a.txt", "-CRLF", "-cr", "-Lf"}, Message::none},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.message, c.want) << join(c.args) << ": got " << message_text(p.message);
    }
}

TEST(CommandLine, Settings) {
    Parsed p = parse({"-Latin2", "a.txt", "-mime", "-WIN", "b.txt", "-crlf"});
    // The checks below mean something only for an accepted command line, so a refusal ends the
    // test here.
    ASSERT_EQ(p.message, Message::none);
    EXPECT_STREQ(p.settings.source, "a.txt");
    EXPECT_STREQ(p.settings.dest, "b.txt");
    EXPECT_TRUE(p.settings.mime);
    EXPECT_EQ(p.settings.conv, LineEnd::crlf);
    // The first standard named is the source, wherever it stands.
    EXPECT_EQ(p.settings.letters.count(), 2);
    EXPECT_EQ(p.settings.letters.porownanie(), latin2_zn);
    EXPECT_EQ(p.settings.letters.wymiana(), win_zn);

    p = parse({"a.txt", "-CRLF", "-cr", "-Lf"});
    EXPECT_EQ(p.settings.conv, LineEnd::lf) << "the last line-end option decides";
    EXPECT_STREQ(p.settings.dest, "a.txt") << "no destination: the source itself";
    EXPECT_FALSE(p.settings.mime);
    EXPECT_EQ(p.settings.letters.count(), 0);

    p = parse({"a.txt", "-cr"});
    EXPECT_EQ(p.settings.conv, LineEnd::cr) << "-CR is not a prefix of -CRLF";
}

// Names each standard twice, once in capitals and once as listed, so source and destination must
// come out as the same standard.
TEST(CommandLine, EveryStandardIsKnownInAnyCase) {
    for (const Standard& s : standards) {
        std::string upper(s.option);
        // Works on an owned copy and changes only a to z: 'w' (119) becomes 'W' (87), while
        // hyphens and digits stay.
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        Parsed p = parse({"a.txt", upper, std::string(s.option)});
        ASSERT_EQ(p.message, Message::none) << upper;
        EXPECT_EQ(p.settings.letters.source_utf8(), s.utf8()) << upper;
        EXPECT_EQ(p.settings.letters.dest_utf8(), s.utf8()) << upper;
        // s.table is followed only for standards with a byte table; for UTF-8 the two flags above
        // are the whole check.
        if (s.utf8()) continue;
        EXPECT_EQ(p.settings.letters.porownanie(), *s.table);
        EXPECT_EQ(p.settings.letters.wymiana(), *s.table);
    }
}

// The tests take every expected message from the model's own copy of the
// texts; here that copy meets the program's.
TEST(CommandLine, MessagesAreTheModelsTexts) {
    const struct {
        Message message;
        std::string_view model_text;
    } cases[] = {
        {Message::none, model::message(model::Outcome::run)},
        {Message::usage, model::message(model::Outcome::usage)},
        {Message::help, model::message(model::Outcome::help)},
        {Message::too_few, model::message(model::Outcome::too_few)},
        {Message::too_many, model::message(model::Outcome::too_many)},
        {Message::bad_arguments, model::message(model::Outcome::bad_arguments)},
        {Message::read_error, model::read_error},
        {Message::write_error, model::write_error},
        {Message::no_work_file, model::no_work_file},
        {Message::work_file_stays, model::work_file_stays},
        {Message::no_letters, model::no_letters},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_text(c.message), c.model_text) << static_cast<int>(c.message);
}

// Compares spelling without resolving paths, so "./a.txt" differs from "a.txt" even where both
// name one file. Whether case counts is fixed when the tests are built.
TEST(CommandLine, NameComparison) {
    EXPECT_TRUE(same_name("a.txt", "a.txt"));
#ifdef ZEBULO_FOLD_NAME_CASE
    EXPECT_TRUE(same_name("a.txt", "A.TXT"));
#else
    EXPECT_FALSE(same_name("a.txt", "A.TXT"));
#endif
    EXPECT_FALSE(same_name("a.txt", "./a.txt"));
}

} // namespace
} // namespace zebulo
