// The model seen through the program's own types: a conversion named by the
// letter tables and the line-end mode instead of option words. Only the names
// of the tables are taken from the program; the conversion is the model's.
#pragma once

#include <stdexcept>
#include <string>

#include "letters.hpp"
#include "line_ends.hpp"
#include "support/model.hpp"

namespace zebulo::test {

struct Reference {
    bool mime = false;
    LineEnd conv = LineEnd::keep;
    const LetterTable* from = nullptr; // both set, or neither
    const LetterTable* to = nullptr;

    model::Options options() const {
        model::Options o;
        if (mime) o.push_back("-MIME");
        for (const LetterTable* t : {from, to}) {
            if (!t) continue;
            std::string name;
            for (const Standard& s : standards)
                if (s.table == t) name = s.option;
            if (name.empty()) throw std::invalid_argument("not one of the standards' tables");
            o.push_back(name);
        }
        const char* ends[] = {nullptr, "-LF", "-CR", "-CRLF"};
        if (conv != LineEnd::keep) o.push_back(ends[static_cast<int>(conv)]);
        return o;
    }

    std::string operator()(const std::string& input) const {
        return model::convert(options(), input);
    }
};

} // namespace zebulo::test
