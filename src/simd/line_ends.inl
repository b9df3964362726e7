// The line-end loop over V, in the plain-run shape (runs.inl): CR and LF are
// its stops, each handled by line_byte. Needs V, copy_runs, line_byte,
// convert_portable and LineEnd.
//
// CR LF from LF text: a vector with no CR and at most one LF, which does not
// follow a CR, is written at once, with a CR put in, by two stores: the bytes
// before the LF, and from the LF on one place further. Whatever the stores
// write past the vector is written again later. They reach at most 2 * width + 1
// bytes past o, within the 2 * n of the output while 2 * width bytes of input
// are left (output never runs ahead of twice the input).

struct LineRule {
    LineEnd mode;
    bool& after_cr;
    const std::uint8_t* end;

    std::uint64_t stops(V::vec v) const {
        return V::bits(V::or_(V::eq(v, V::set1('\r')), V::eq(v, V::set1('\n'))));
    }
    void plain() { after_cr = false; }
    bool whole(V::vec v, std::uint64_t m, const std::uint8_t*& p, std::uint8_t*& o) {
        if (mode != LineEnd::crlf || static_cast<std::size_t>(end - p) < 2 * V::width) return false;
        std::uint64_t lfs = V::bits(V::eq(v, V::set1('\n')));
        if (m != lfs || (lfs & (lfs - 1)) != 0 || (after_cr && (lfs & 1))) return false;
        std::size_t j = static_cast<std::size_t>(__builtin_ctzll(lfs));
        V::store(o, v);
        o[j] = '\r';
        V::store(o + j + 1, V::load(p + j));
        o += V::width + 1;
        p += V::width;
        after_cr = false;
        return true;
    }
    bool at_stop(const std::uint8_t*& p, std::uint8_t*& o) {
        line_byte(mode, after_cr, p, end, o);
        return true;
    }
};

// Converts [p, end) into o; returns the end of the output.
inline std::uint8_t* convert(LineEnd mode, bool in_place, bool& after_cr, const std::uint8_t* p,
                             const std::uint8_t* end, std::uint8_t* o) {
    LineRule rule{mode, after_cr, end};
    copy_runs(p, end, o, in_place, rule);
    return convert_portable(mode, after_cr, p, end, o);
}
