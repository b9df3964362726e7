// Runs where a descriptor the program was given is the source itself, or
// another file named /dev/fd/N: messages must never land in the source, and
// an inherited descriptor is written where it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace zebulo::test {
namespace {

const std::string write_error(model::write_error);
const std::string too_few(model::message(model::Outcome::too_few));
const std::string too_many(model::message(model::Outcome::too_many));
const std::string bad_arguments(model::message(model::Outcome::bad_arguments));

const Bytes& text() {
    static const Bytes t = [] {
        std::mt19937 rng(18);
        Bytes b = sample_text(300 << 10, rng); // more than a stream block
        // Without NULs, which make it no text for the report of -auto.
        std::replace(b.begin(), b.end(), '\0', ' ');
        return b;
    }();
    return t;
}

struct Case {
    const char* label;
    const char* script; // a.txt holds the text, log.txt one line
    int status;
    Bytes out, err; // what the script's standard output and error got
    // What a.txt and log.txt hold afterwards, from the text and the log line.
    Bytes (*a)(const Bytes& text);
    Bytes (*log)(const Bytes& log);
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

Bytes same(const Bytes& b) {
    return b;
}
Bytes log_then_utf8(const Bytes& log) {
    return log + model::convert({"-win", "-utf8"}, text());
}
Bytes utf8(const Bytes& t) {
    return model::convert({"-win", "-utf8"}, t);
}
Bytes after_first_line(const Bytes& t) {
    return t.substr(t.find('\n') + 1);
}

class OwnDescriptors : public testing::TestWithParam<Case> {};

TEST_P(OwnDescriptors, SourceNeverTakesAMessage) {
    const Case& c = GetParam();
    TempDir d;
    const Bytes log = "an earlier line\n";
    write_file(d / "a.txt", text());
    write_file(d / "log.txt", log);
    Finished f = shell(c.script, d.path());
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.out, c.out);
    EXPECT_EQ(f.err, c.err);
    EXPECT_SAME_BYTES(read_file(d / "a.txt"), c.a(text()));
    EXPECT_SAME_BYTES(read_file(d / "log.txt"), c.log(log));
    EXPECT_TRUE(work_files(d).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnDescriptors,
    testing::Values(
        // Standard output is the source: the message goes to standard error.
        Case{"stdout_read_write", "$Z a.txt /dev/stdout -win -utf8 1<>a.txt", 1, "", write_error,
             same, same},
        Case{"stdout_appends", "$Z a.txt /dev/stdout -win -utf8 >>a.txt", 1, "", write_error, same,
             same},
        Case{"stdin_and_stdout", "$Z /dev/stdin /dev/stdout -win -bez <a.txt 1<>a.txt", 1, "",
             write_error, same, same},
        Case{"other_destination_fails", "$Z a.txt no/such/b.txt -win -utf8 >>a.txt", 1, "",
             write_error, same, same},
        Case{"report", "$Z a.txt -auto >>a.txt", 0, "", "-win\n", same, same},
        // Standard error is the source as well: only the status tells.
        Case{"both_streams", "$Z a.txt /dev/stdout -win -utf8 >>a.txt 2>&1", 1, "", "", same, same},
        Case{"both_streams_amp", "$Z a.txt /dev/stdout -win -utf8 &>>a.txt", 1, "", "", same, same},
        // Standard output elsewhere: the message stays there.
        Case{"stdout_elsewhere", "$Z a.txt no/such/b.txt -win -utf8 2>>a.txt", 1, write_error, "",
             same, same},
        // Any inherited descriptor named as a file is used where it stands.
        Case{"fd3_appends", "$Z a.txt /dev/fd/3 -win -utf8 3>>log.txt", 0, "", "", same,
             log_then_utf8},
        Case{"proc_fd3_appends", "$Z a.txt /proc/self/fd/3 -win -utf8 3>>log.txt", 0, "", "", same,
             log_then_utf8},
        Case{"fd9_appends", "$Z a.txt /dev/fd/9 -win -utf8 9>>log.txt", 0, "", "", same,
             log_then_utf8},
        Case{"fd3_is_source", "$Z a.txt /dev/fd/3 -win -utf8 3>>a.txt", 1, write_error, "", same,
             same},
        Case{"fd3_source_and_destination", "$Z /dev/fd/3 -win -utf8 3<>a.txt", 1, write_error, "",
             same, same},
        Case{"fd3_source_is_destination", "$Z /dev/fd/3 a.txt -win -utf8 3<a.txt", 1, write_error,
             "", same, same},
        // Read from where the shell left it, not from the start.
        Case{"fd3_source_read_on",
             "exec 3<a.txt; read -r -u 3 line; $Z /dev/fd/3 /dev/stdout -win -utf8 >>log.txt", 0,
             "", "", same, [](const Bytes& log) { return log + utf8(after_first_line(text())); }},
        // A descriptor that is not open: the name is an ordinary file name.
        Case{"fd7_not_open", "$Z a.txt /dev/fd/7 -win -utf8", 1, write_error, "", same, same}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.label); });

// A command line that does not parse has no source: a standard stream that
// is any file it names takes no message.
INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, OwnDescriptors,
    testing::Values(
        Case{"unknown_option_appends", "$Z a.txt -wim -utf8 >>a.txt", 2, "", bad_arguments, same,
             same},
        Case{"third_name_read_write", "$Z a.txt x y -win -utf8 1<>a.txt", 2, "", bad_arguments,
             same, same},
        Case{"too_few", "$Z a.txt >>a.txt", 2, "", too_few, same, same},
        Case{"too_many", "$Z b c d e f g a.txt >>a.txt", 2, "", too_many, same, same},
        Case{"second_name", "$Z x.txt a.txt -wim -utf8 >>a.txt", 2, "", bad_arguments, same, same},
        Case{"other_name_of_it", "ln -s a.txt l.txt; $Z l.txt -wim -utf8 >>a.txt", 2, "",
             bad_arguments, same, same},
        Case{"descriptor_name", "$Z /dev/fd/3 -wim -utf8 3<a.txt >>a.txt", 2, "", bad_arguments,
             same, same},
        // Standard error is the file as well: only the status tells.
        Case{"both_streams", "$Z a.txt -wim -utf8 >>a.txt 2>&1", 2, "", "", same, same},
        // A stream that is no file named stays where it is.
        Case{"stderr_named_only", "$Z a.txt -wim -utf8 2>>a.txt", 2, bad_arguments, "", same, same},
        Case{"stdout_elsewhere", "$Z a.txt -wim -utf8 >>log.txt", 2, "", "", same,
             [](const Bytes& log) { return log + bad_arguments; }}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.label); });

} // namespace
} // namespace zebulo::test
