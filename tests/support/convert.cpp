/*
 * Runs option words through the program's command-line reader, then drives its Converter from one
 * in-memory file to another and returns what arrived. Refused options throw before either
 * descriptor is made.
 */
#include "convert.hpp"

#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "command_line.hpp"
#include "files.hpp"
#include "pipeline.hpp"

namespace zebulo::test {

namespace {

// The conversion of settings made by the command-line reader.
Bytes convert_settings(const Request& r, const Bytes& input, std::size_t block, bool* lost) {
    int in_fd = memory_file(input);
    int out_fd = memory_file("");
    Message m;
    {
        InputStream in(in_fd, block);
        // The stream gets a duplicate, so out_fd stays open for read_fd after the stream is
        // closed.
        OutputStream out(::dup(out_fd), Ownership::owned, writing);
        Converter conv(Plan(r), block);
        if (!conv.prepare(out)) throw std::runtime_error("no memory for the blocks");
        m = conv.run(in, in.fill(), out);
        // Held-back bytes may fail only here; an earlier message from run is kept.
        if (!out.close() && m == Message::none) m = Message::write_error;
        if (lost) *lost = conv.outcome() == Message::characters_lost;
    }
    Bytes result = read_fd(out_fd);
    ::close(in_fd);
    ::close(out_fd);
    // Thrown only after both descriptors are closed, so a failed conversion leaves neither open.
    if (m != Message::none)
        throw std::runtime_error("conversion failed: " + std::string(message_text(m)));
    return result;
}

} // namespace

Bytes convert_bytes(const model::Options& options, const Bytes& input, std::size_t block,
                    bool* lost) {
    // The settings point into the argument vector, which lives for the call.
    std::vector<const char*> argv{"zebulo", "in", "out"};
    for (const std::string& o : options) argv.push_back(o.c_str());
    argv.push_back(nullptr);
    // The count leaves out the closing null: two options make six entries and a count of 5.
    Parsed p = parse_arguments(static_cast<int>(argv.size() - 1), argv.data());
    if (p.message != Message::none)
        throw std::invalid_argument("the command line is refused: " +
                                    std::string(message_text(p.message)));
    return convert_settings(p.settings, input, block, lost);
}

} // namespace zebulo::test
