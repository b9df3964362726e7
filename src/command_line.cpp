#include "command_line.hpp"

#include "standards.hpp"

namespace zebulo {

namespace {

// The bad-arguments message, which the letter selection refuses a third
// standard with as well.
constexpr const char* zlearg = "Zle argumenty (napisz -h aby uzyskac pomoc).\n";

constexpr int min_args = 3; // the program name included
// Six arguments beside the program name: two file names, two standards (or -auto and one), -MIME
// and a line-end option.
constexpr int max_args = 7;

// Whether the arguments hold the long option `mode` ("--files": a run over
// many files; "--survey") before any "--".
bool asks_for(int argc, const char* const* argv, std::string_view mode) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") return false;
        if (equal_fold(arg, mode)) return true;
    }
    return false;
}

// The value of --jobs: 1 to 4096.
bool jobs_value(std::string_view v, unsigned& jobs) {
    if (v.empty() || v.size() > 4) return false;
    unsigned n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n == 0 || n > 4096) return false;
    jobs = n;
    return true;
}

// -MIME (once) and the line-end options, in the runs over many names.
enum class Decoding { none, taken, again };
Decoding decoding_option(std::string_view arg, Request& s) {
    if (equal_fold(arg, "-MIME")) {
        if (s.mime) return Decoding::again;
        s.mime = true;
    } else if (equal_fold(arg, "-LF")) {
        s.conv = LineEnd::lf;
    } else if (equal_fold(arg, "-CR")) {
        s.conv = LineEnd::cr;
    } else if (equal_fold(arg, "-CRLF")) {
        s.conv = LineEnd::crlf;
    } else {
        return Decoding::none;
    }
    return Decoding::taken;
}

// --files: no limit on the names; the standards, -MIME and the line-end
// options as for one file, wherever they stand.
Parsed parse_files(int argc, const char* const* argv) {
    Parsed p;
    p.batch.on = true;
    Request& s = p.settings;
    Batch& b = p.batch;
    auto fail = [&p]() {
        p.message = Message::bad_arguments;
        p.batch.names.clear();
        return p;
    };
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!options || !arg.starts_with('-')) {
            b.names.push_back(argv[i]);
        } else if (arg == "--") {
            options = false;
        } else if (equal_fold(arg, "--files")) {
        } else if (equal_fold(arg, "--keep-time")) {
            b.keep_time = true;
        } else if (equal_fold(arg, "--null")) {
            b.null = true;
        } else if (equal_fold(arg, "--jobs")) {
            if (i + 1 >= argc || !jobs_value(argv[i + 1], b.jobs)) return fail();
            ++i;
        } else if (arg.size() > 7 && equal_fold(arg.substr(0, 7), "--jobs=")) {
            if (!jobs_value(arg.substr(7), b.jobs)) return fail();
        } else if (const Decoding d = decoding_option(arg, s); d != Decoding::none) {
            if (d == Decoding::again) return fail();
        } else if (equal_fold(arg, "-auto")) {
            if (s.auto_source || s.letters.count() != 0) return fail();
            s.auto_source = true;
        } else if (const Standard* st = find_standard(arg)) {
            if (s.auto_source) {
                if (s.auto_dest) return fail();
                s.auto_dest = st;
            } else {
                if (!s.letters.copy(*st)) return fail();
                if (s.letters.count() == 1) b.from = st->option;
            }
        } else {
            return fail();
        }
    }
    // Two standards, or -auto and one, and at least one name.
    if (s.letters.count() == 1 || s.report() || b.names.empty()) return fail();
    s.source = s.dest = b.names.front();
    return p;
}

} // namespace

std::string_view message_text(Message m) {
    switch (m) {
    case Message::none:
        return {};
    case Message::usage:
        return usage_text();
    case Message::help:
        return help_text();
    case Message::version:
        return "zebulo " ZEBULO_VERSION "\n";
    case Message::too_few:
        return "Za malo argumentow (napisz -h aby uzyskac pomoc).\n";
    case Message::too_many:
        return "Za duzo argumentow (napisz -h aby uzyskac pomoc).\n";
    case Message::bad_arguments:
        return zlearg;
    case Message::read_error:
        return "Blad odczytu.\n";
    case Message::write_error:
        return "Blad zapisu.\n";
    case Message::no_work_file:
        return "Nie moge stworzyc pliku roboczego.\n";
    case Message::work_file_stays:
        return "Nie moge usunac pliku roboczego.\n";
    case Message::no_letters:
        return "Brak polskich liter.\n";
    case Message::unsure:
        return "Nie mozna rozpoznac standardu.\n";
    case Message::not_text:
        return "To nie jest plik tekstowy.\n";
    case Message::characters_lost:
        return {};
    }
    return {};
}

int exit_status(Message m) {
    switch (m) {
    case Message::none:
    case Message::usage:
    case Message::help:
    case Message::version:
        return 0;
    case Message::too_few:
    case Message::too_many:
    case Message::bad_arguments:
        return 2;
    case Message::read_error:
    case Message::write_error:
    case Message::no_work_file:
    case Message::work_file_stays:
        return 1;
    case Message::no_letters:
        return 3;
    case Message::characters_lost:
        return 4;
    case Message::not_text:
        return 5;
    case Message::unsure:
        return 6;
    }
    return 1;
}

// Compares spelling alone: a.txt and ./a.txt differ here, which is why same_file goes on to
// compare the files themselves.
bool same_name(std::string_view a, std::string_view b) {
#ifdef ZEBULO_FOLD_NAME_CASE
    return equal_fold(a, b);
#else
    return a == b;
#endif
}

namespace {

// --survey: every argument that is no option names a file, a stream or a
// folder ("--" ends the options); the standards are none, -auto, or -auto and
// a destination (then also -LF, -CR or -CRLF); -MIME and --null once each.
Parsed parse_survey(int argc, const char* const* argv) {
    Parsed p;
    Request& s = p.settings;
    s.survey = true;
    auto fail = [&p] {
        p.message = Message::bad_arguments;
        p.names.clear();
        return p;
    };
    bool options = true, survey = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!options || !arg.starts_with('-')) {
            p.names.push_back(argv[i]);
        } else if (arg == "--") {
            options = false;
        } else if (equal_fold(arg, "--survey")) {
            if (survey) return fail();
            survey = true;
        } else if (equal_fold(arg, "--null")) {
            if (s.null) return fail();
            s.null = true;
        } else if (const Decoding d = decoding_option(arg, s); d != Decoding::none) {
            if (d == Decoding::again) return fail();
        } else if (equal_fold(arg, "-auto")) {
            if (s.auto_source) return fail();
            s.auto_source = true;
        } else if (const Standard* st = find_standard(arg)) {
            // Only as the destination of -auto, after it.
            if (!s.auto_source || s.auto_dest) return fail();
            s.auto_dest = st;
        } else {
            return fail();
        }
    }
    if (p.names.empty()) return fail();
    if (!s.auto_dest && s.conv != LineEnd::keep) return fail();
    return p;
}

} // namespace

Parsed parse_arguments(int argc, const char* const* argv) {
    if (asks_for(argc, argv, "--survey")) return parse_survey(argc, argv);
    Parsed p;
    auto fail = [&p](Message m) {
        p.message = m;
        return p;
    };
    if (argc <= 1) return fail(Message::usage);
    // A lone --help or --version answers as other tools do; among other
    // arguments they are unknown options like any other.
    if (argc == 2 && (equal_fold(argv[1], "-h") || equal_fold(argv[1], "--help")))
        return fail(Message::help);
    if (argc == 2 && equal_fold(argv[1], "--version")) return fail(Message::version);
    if (asks_for(argc, argv, "--files")) return parse_files(argc, argv);
    if (argc < min_args) return fail(Message::too_few);
    if (argc > max_args) return fail(Message::too_many);

    Request& s = p.settings;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!arg.starts_with('-')) {
            if (!s.source) {
                s.source = argv[i];
            } else if (!s.dest) {
                s.dest = argv[i];
            } else {
                return fail(Message::bad_arguments);
            }
        } else if (equal_fold(arg, "-MIME")) {
            if (s.mime) return fail(Message::bad_arguments);
            s.mime = true;
        } else if (equal_fold(arg, "-LF")) {
            s.conv = LineEnd::lf;
        } else if (equal_fold(arg, "-CR")) {
            s.conv = LineEnd::cr;
        } else if (equal_fold(arg, "-CRLF")) {
            s.conv = LineEnd::crlf;
        } else if (equal_fold(arg, "-auto")) {
            // Only as the first standard named.
            if (s.auto_source || s.letters.count() != 0) return fail(Message::bad_arguments);
            s.auto_source = true;
        } else if (const Standard* st = find_standard(arg)) {
            if (s.auto_source) {
                if (s.auto_dest) return fail(Message::bad_arguments); // a third standard
                s.auto_dest = st;
            } else if (!s.letters.copy(*st)) {
                return fail(Message::bad_arguments);
            }
        } else {
            return fail(Message::bad_arguments);
        }
    }
    if (s.letters.count() == 1) return fail(Message::bad_arguments);
    if (!s.source) return fail(Message::bad_arguments);
    // The report names the source alone, with -MIME at most.
    if (s.report() && (s.dest || s.conv != LineEnd::keep)) return fail(Message::bad_arguments);
    if (!s.dest) s.dest = s.source;
    return p;
}

} // namespace zebulo
