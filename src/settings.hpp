// What one run is asked to do and how it ended: the types that the command
// line, the pipeline, the file handling and the routes share.
#pragma once

#include <string_view>
#include <vector>

#include "letters.hpp"
#include "line_ends.hpp"

#include <memory>

namespace zebulo {

struct ParagraphStandards;

// How a run ended, as the one message it prints (none: nothing to say).
enum class Message {
    none,
    usage,
    help,
    version, // --version: the program's name and version
    too_few,
    too_many,
    bad_arguments,
    read_error,
    write_error,
    no_work_file,
    work_file_stays,
    no_letters, // -auto found no Polish letter to tell the standard by
    unsure,     // -auto could not tell the standard: readings too close to call
    not_text,   // -auto: the source is not text (a binary file), so it is not converted
    // The whole text was written, but some character had no form in the
    // destination and became '?'. No text is printed.
    characters_lost,
};

// The run as the command line asks for it. With -auto the source standard
// is not known yet: `letters` then names none.
struct Request {
    const char* source = nullptr; // plik_zrodlowy
    const char* dest = nullptr;   // plik_wynikowy; the source's name when none was given
    bool mime = false;
    LineEnd conv = LineEnd::keep;
    Selection letters;
    // -auto: the source standard is told from the text. The destination is
    // then auto_dest; with none, the run only reports the guess.
    bool auto_source = false;
    const Standard* auto_dest = nullptr;

    // --survey: each name is looked at and described, nothing is changed;
    // --null: the fields of its lines end with NUL, the name last.
    bool survey = false;
    bool null = false;

    bool report() const { return auto_source && !auto_dest; }
};

// The conversion that is carried out: every standard known. Made from a
// request as it stands (with -auto: no letter changed until the guess is made)
// or, by the pipeline, from a request and its guess.
struct Plan {
    const char* source = nullptr;
    bool mime = false;
    LineEnd conv = LineEnd::keep;
    Selection letters;
    // A mixed text (-auto): `letters` converts its UTF-8 parts, `other` its
    // one-byte parts (see parts.hpp).
    bool parts = false;
    Selection other;
    // And the paragraphs in other one-byte standards; whether UTF-8 lines
    // are a part (else every line with a byte above 127 is in `other`).
    std::shared_ptr<const ParagraphStandards> paragraphs;
    bool utf8_parts = true;
    const Standard* dest = nullptr;

    Plan() = default;
    explicit Plan(const Request& r)
        : source(r.source), mime(r.mime), conv(r.conv), letters(r.letters) {}
};

// A run over many files (--files): every name is a file or a folder, each
// file converted in place on its own with the request's standards.
struct Batch {
    bool on = false;
    bool keep_time = false; // --keep-time: each converted file keeps its modification time
    bool null = false;      // --null: every field ends with a NUL, the name last
    unsigned jobs = 0;      // --jobs N; 0: one per processor
    std::string_view from;  // the named source standard's option (none with -auto)
    std::vector<const char*> names;
};

struct Parsed {
    Message message = Message::none; // none: go on with the run
    Request settings;
    Batch batch;
    std::vector<const char*> names; // --survey: the files, streams and folders in order
};

} // namespace zebulo
