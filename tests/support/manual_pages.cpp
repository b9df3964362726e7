/*
 * Fetches installed Polish manual pages through gzip and has the model convert them from UTF-8,
 * then repeats one page to build large texts.
 */
#include "manual_pages.hpp"

#include <stdexcept>

#include "files.hpp"
#include "model.hpp"
#include "process.hpp"

namespace zebulo::test {

Bytes polish_manual_page(const std::string& name) {
    const std::string path = "/usr/share/man/pl/man1/" + name + ".1.gz";
    if (!tool_present("/usr/bin/gzip") || !exists(path)) return {};
    Finished f = run(Spawn("/usr/bin/gzip", {"gzip", "-dc", path}));
    // A failed gzip looks the same to callers as a page that is not installed.
    return f.status == 0 ? f.out : Bytes();
}

Bytes polish_manual_page_in(const std::string& name, std::string_view option) {
    const Bytes page = polish_manual_page(name);
    if (page.empty()) throw std::runtime_error("no Polish manual page " + name);
    return model::convert({"-utf8", std::string(option)}, page);
}

Bytes large_text(std::size_t size) {
    // Unpacked and converted once; if that throws, the next call tries again.
    static const Bytes page = polish_manual_page_in("bash", "-win");
    Bytes t;
    while (t.size() < size) t += page;
    // Whole pages are appended: a 300-byte page and a size of 1000 give 1200 bytes.
    return t;
}

const Bytes& huge_text() {
    static const Bytes t = large_text(32 << 20);
    return t;
}

} // namespace zebulo::test
