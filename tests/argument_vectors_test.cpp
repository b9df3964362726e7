// Argument vectors of every shape against the built program, the empty one
// included: the message and the exit status the model gives.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

const std::string read_error(model::read_error);

// Argument vectors of every shape against the real program. No file they can
// name exists, so every run ends with a message, and the model says which.
std::string expected_message(model::Outcome o) {
    return std::string(o == model::Outcome::run ? model::read_error : model::message(o));
}

int expected_status(model::Outcome o) {
    return o == model::Outcome::run ? 1 : model::status(o);
}

std::vector<std::string> random_arguments(std::mt19937& rng) {
    static const std::vector<std::string> words = {
        "-MIME", "-mime",    "-LF",   "-CR",      "-CRLF",     "-crlf",    "-h",   "-H",
        "-win",  "-WIN",     "-bez",  "-latin2",  "-isolatin", "-mac",     "-mzv", "-fidomzv",
        "-kwu",  "-amigapl", "-",     "",         "%s",        "%n%n%s%s", "-%s",  "-LFX",
        "-lat",  "--win",    "-win ", "-\xE9win", "a.txt",     "\xFF\xFE", "-\x80"};
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::size_t count = pick(10);
    if (pick(8) == 0) count = 7 + pick(3000); // many
    std::vector<std::string> args;
    if (count == 1 && pick(2) == 0) return {pick(2) ? "-h" : "-H"};
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t kind = pick(10);
        std::string a;
        if (kind < 5) {
            a = words[pick(words.size())];
            for (char& c : a)
                if (pick(3) == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
        } else {
            // Raw bytes, not always UTF-8, no zero byte and no "/", so that no
            // existing file outside the empty folder can be named; now and then
            // very long.
            std::size_t len = count > 50 ? pick(8) : (pick(6) == 0 ? 1 + pick(100000) : pick(24));
            for (std::size_t j = 0; j < len; ++j) {
                char c;
                do c = static_cast<char>(1 + pick(255));
                while (c == '/');
                a += c;
            }
            if (kind == 5 && !a.empty()) a[0] = '-';
        }
        args.push_back(a);
    }
    return args;
}

TEST(ArgumentVectors, RandomVectorsGiveTheKnownAnswers) {
    TempDir d;
    std::mt19937 rng(20261220);
    std::map<model::Outcome, int> seen;
    for (int run_no = 0; run_no < 400; ++run_no) {
        std::vector<std::string> args = random_arguments(rng);
        model::Command want = model::check(args, static_cast<int>(args.size()) + 1);
        Spawn s{zebulo_binary(), {"zebulo"}, d.path()};
        s.argv.insert(s.argv.end(), args.begin(), args.end());
        Finished f = run(s);
        std::string message = expected_message(want.outcome);
        ASSERT_FALSE(f.signalled) << "run " << run_no;
        ASSERT_EQ(f.status, expected_status(want.outcome)) << "run " << run_no;
        ASSERT_EQ(f.out, message) << "run " << run_no;
        ASSERT_EQ(f.err, "");
        ++seen[want.outcome];
    }
    EXPECT_TRUE(d.list().empty()) << "a run created a file";
    EXPECT_EQ(seen.size(), 6u) << "every outcome was met";
}

TEST(ArgumentVectors, EmptyVectorGivesTheUsageLine) {
    TempDir d;
    Finished f = run(Spawn{zebulo_binary(), {}, d.path()}); // argc 0
    EXPECT_FALSE(f.signalled);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, model::message(model::Outcome::usage));
    EXPECT_EQ(f.err, "");
}

} // namespace
} // namespace zebulo::test
