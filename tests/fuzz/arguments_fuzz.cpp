// The command-line check on any argument vector, against the model.
//
// Input: the arguments after the program name, each ended by a zero byte (the
// last one needs none). An empty input is an empty argument vector (argc 0).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "support/model.hpp"

namespace {

using zebulo::Message;
using zebulo::model::Outcome;

// Both accepted outcomes, run and files, map to Message::none, so the message alone can't tell
// them apart; the fuzz target checks the batch flag separately for that.
Message expected_message(Outcome o) {
    switch (o) {
    case Outcome::usage:
        return Message::usage;
    case Outcome::help:
        return Message::help;
    case Outcome::version:
        return Message::version;
    case Outcome::too_few:
        return Message::too_few;
    case Outcome::too_many:
        return Message::too_many;
    case Outcome::bad_arguments:
        return Message::bad_arguments;
    case Outcome::run:
    case Outcome::files:
        return Message::none;
    }
    return Message::none;
}

// A side of the selection holds the model's standard: UTF-8 by its flag (its
// table is unused), a byte standard by its codes.
bool same_codes(const zebulo::LetterTable& t, bool utf8, const zebulo::model::Standard& standard) {
    // The flag has to agree in both directions: a UTF-8 side against a byte standard fails here
    // before any table is read.
    if (utf8 != (standard.option == "-utf8")) return false;
    if (utf8) return true;
    // Each table entry is viewed as a one-byte string, so a model code longer than one byte can't
    // match.
    for (std::size_t k = 0; k < standard.letters.size(); ++k)
        if (standard.letters[k] != std::string_view(reinterpret_cast<const char*>(&t[k]), 1))
            return false;
    return true;
}

// The comparison is exact, so the model must hand over its own spelling of the option, not the
// argument as typed; any other text counts as keep.
zebulo::LineEnd expected_line_end(const std::string& option) {
    if (option == "-LF") return zebulo::LineEnd::lf;
    if (option == "-CR") return zebulo::LineEnd::cr;
    if (option == "-CRLF") return zebulo::LineEnd::crlf;
    return zebulo::LineEnd::keep;
}

// Aborting is what makes the fuzzer record the input as a failure. Brackets keep empty arguments
// visible, as [].
[[noreturn]] void fail(const std::vector<std::string>& args, const char* what) {
    std::fprintf(stderr, "%s; arguments:", what);
    for (const std::string& a : args) {
        std::fprintf(stderr, " [");
        // Reading through unsigned char keeps high bytes positive: E6 prints as \xE6, not
        // sign-extended.
        for (unsigned char c : a) std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        std::fprintf(stderr, "]");
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    if (size) {
        const char* p = reinterpret_cast<const char*>(data);
        const char* end = p + size;
        // The bound is inclusive, so a zero byte at the very end yields one more, empty argument:
        // "a" plus a zero gives "a" and "". Without a closing zero the last piece runs to the end,
        // and p then steps past it, which ends the loop.
        while (p <= end) {
            const char* zero = static_cast<const char*>(std::memchr(p, 0, end - p));
            if (!zero) zero = end;
            args.emplace_back(p, zero);
            p = zero + 1;
        }
    }
    int argc = size ? static_cast<int>(args.size()) + 1 : 0;
    std::vector<const char*> argv;
    if (argc) argv.push_back("zebulo");
    // These pointers borrow the strings' buffers, so args must be complete before this loop and
    // stay unchanged while argv is in use.
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    zebulo::Parsed p = zebulo::parse_arguments(argc, argv.data());
    // The model gets the arguments without the program name but an argc that counts it; the
    // positions it returns index argv directly.
    zebulo::model::Command want = zebulo::model::check(args, argc);

    if (p.message != expected_message(want.outcome)) fail(args, "different outcome");
    // The flag must be set for files and clear otherwise, except after bad arguments, where it is
    // compared with itself and either value passes.
    if (p.batch.on !=
        (want.outcome == Outcome::files || (want.outcome == Outcome::bad_arguments && p.batch.on)))
        fail(args, "--files taken differently");
    if (want.outcome == Outcome::files) {
        const zebulo::Batch& b = p.batch;
        if (b.names.size() != want.names.size()) fail(args, "different names");
        // Equal sizes were established just above, so one index serves both lists.
        for (std::size_t k = 0; k < b.names.size(); ++k)
            if (want.names[k] != b.names[k]) fail(args, "different names");
        if (b.keep_time != want.keep_time || b.null != want.null ||
            static_cast<int>(b.jobs) != want.jobs)
            fail(args, "different batch options");
        if (p.settings.mime != want.choice.mime ||
            p.settings.conv != expected_line_end(want.choice.line_end) ||
            p.settings.auto_source != want.auto_source)
            fail(args, "different settings for --files");
        return 0;
    }
    // The remaining outcomes carry only a message, so their settings are not compared.
    if (want.outcome != Outcome::run) return 0;
    const zebulo::Request& s = p.settings;
    const zebulo::model::Choice& c = want.choice;
    if (s.survey != want.survey) fail(args, "a survey taken differently");
    if (want.survey) {
        if (p.names.size() != want.survey_names.size()) fail(args, "different names");
        for (std::size_t k = 0; k < p.names.size(); ++k)
            if (p.names[k] != argv[static_cast<std::size_t>(want.survey_names[k])])
                fail(args, "different names");
        if (s.null != want.null) fail(args, "--null taken differently");
        if (s.mime != c.mime || s.conv != expected_line_end(c.line_end))
            fail(args, "different decoding or line ends");
        // A destination may be absent, but only on both sides at once; the options are compared
        // only when both exist.
        if (s.auto_source != want.auto_source ||
            (s.auto_dest ? !want.auto_dest || s.auto_dest->option != want.auto_dest->option
                         : want.auto_dest != nullptr))
            fail(args, "different standards in a survey");
        return 0;
    }
    if (s.source != argv[static_cast<std::size_t>(want.source)]) fail(args, "different source");
    if (s.dest != argv[static_cast<std::size_t>(want.dest)]) fail(args, "different destination");
    if (s.mime != c.mime) fail(args, "different decoding");
    if (s.conv != expected_line_end(c.line_end)) fail(args, "different line-end mode");
    if (s.auto_source != want.auto_source) fail(args, "-auto taken differently");
    if (want.auto_source) {
        // With -auto no letter tables may be set. This branch takes a filled table or a missing
        // destination, and passes only if the tables are empty and the model names no destination
        // either.
        if (s.letters.count() != 0 || !s.auto_dest) {
            if (want.auto_dest || s.letters.count() != 0 || s.auto_dest)
                fail(args, "different standards with -auto");
        } else if (!want.auto_dest || s.auto_dest->option != want.auto_dest->option) {
            fail(args, "different destination standard with -auto");
        }
    } else if (!c.from) {
        if (s.letters.count() != 0) fail(args, "standards where none were named");
    } else if (s.letters.count() != 2 ||
               !same_codes(s.letters.porownanie(), s.letters.source_utf8(), *c.from) ||
               !same_codes(s.letters.wymiana(), s.letters.dest_utf8(), *c.to)) {
        fail(args, "different standards");
    }
    return 0;
}
