// The plain-run shape: bytes move from p to o (o never ahead of p) a vector at
// a time while a whole vector of input is left, and the few bytes that a rule
// reacts to (its stops) are dealt with one by one. Needs V and <cstring>.
//
// A vector without stops is stored whole. In one with a stop, the bytes before
// the first are stored, as a whole vector too (the rest is written again
// later) unless the output is in the input's buffer and lags it by less than a
// vector, where such a store would overwrite input not yet read.
//
// The rule is an object with
//   std::uint64_t stops(V::vec v)   the bits of v's bytes that are stops
//   void plain()                    told that plain bytes were copied
//   bool whole(V::vec v, std::uint64_t stops, const std::uint8_t*& p, std::uint8_t*& o)
//                                   may take the vector v at p with its stops
//                                   all at once, advancing p and o; false if not
//   bool at_stop(const std::uint8_t*& p, std::uint8_t*& o)
//                                   deals with the stop at p, advancing p and o;
//                                   false ends the loop (p is then left there)
// Leaves p where the loop stopped, with less than a vector of input left or at
// a stop that at_stop refused.
template <class Rule>
inline void copy_runs(const std::uint8_t*& p, const std::uint8_t* end, std::uint8_t*& o,
                      bool in_place, Rule& rule) {
    while (static_cast<std::size_t>(end - p) >= V::width) {
        V::vec v = V::load(p);
        std::uint64_t m = rule.stops(v);
        if (m == 0) {
            V::store(o, v);
            p += V::width;
            o += V::width;
            rule.plain();
            continue;
        }
        if (rule.whole(v, m, p, o)) continue;
        std::size_t j = static_cast<std::size_t>(__builtin_ctzll(m));
        if (!in_place || static_cast<std::size_t>(p - o) >= V::width) {
            V::store(o, v);
        } else {
            std::memmove(o, p, j);
        }
        if (j) rule.plain();
        p += j;
        o += j;
        if (!rule.at_stop(p, o)) break;
    }
}
