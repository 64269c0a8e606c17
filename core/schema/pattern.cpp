#include "core/schema/pattern.hpp"

#include <algorithm>
#include <type_traits>

#include "core/text/unicode.hpp"

namespace kiv::schema {

namespace {

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Decodes UTF-8; each ill-formed sequence reads as one U+FFFD, so that matching never stops on bad input
// and an overlong form or a surrogate never passes for the character it imitates.
void decode_utf8(std::string_view s, std::u32string& out) {
    // Sized for the worst case (one code point per byte) and written in place, then cut to length.
    out.resize(s.size());
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const text::Decoded d = text::decode_one(s.substr(i));
        out[n++] = d.valid ? d.code_point : U'\uFFFD';
        i += d.length;
    }
    out.resize(n);
}

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    decode_utf8(s, out);
    return out;
}

const Ranges& digit_ranges() {
    static const Ranges r{{U'0', U'9'}};
    return r;
}
const Ranges& word_ranges() {
    static const Ranges r{{U'0', U'9'}, {U'A', U'Z'}, {U'_', U'_'}, {U'a', U'z'}};
    return r;
}
// ECMA-262 WhiteSpace and LineTerminator.
const Ranges& space_ranges() {
    static const Ranges r{{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
                          {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
                          {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
    return r;
}
// "." matches everything but the line terminators.
const Ranges& line_terminators() {
    static const Ranges r{{0x0A, 0x0A}, {0x0D, 0x0D}, {0x2028, 0x2029}};
    return r;
}

Ranges complement(Ranges r) {
    std::sort(r.begin(), r.end());
    Ranges out;
    char32_t next = 0;
    for (auto [lo, hi] : r) {
        if (lo > next) out.emplace_back(next, lo - 1);
        if (hi + 1 > next) next = hi + 1;
    }
    if (next <= kMaxCodePoint) out.emplace_back(next, kMaxCodePoint);
    return out;
}

void append(Ranges& to, const Ranges& from) { to.insert(to.end(), from.begin(), from.end()); }

class Parser {
public:
    explicit Parser(std::string_view src) : s_(decode_utf8(src)) {}

    bool done() const { return i_ >= s_.size(); }
    char32_t peek() const { return s_[i_]; }
    char32_t next() { return s_[i_++]; }
    std::size_t pos() const { return i_; }
    void seek(std::size_t p) { i_ = p; }

    // Reads a decimal number; false when there is no digit here.
    bool number(std::uint32_t& out) {
        std::size_t start = i_;
        std::uint64_t v = 0;
        while (!done() && peek() >= U'0' && peek() <= U'9') {
            v = v * 10 + (next() - U'0');
            if (v > 0xFFFFFFF0u) v = 0xFFFFFFF0u;
        }
        out = static_cast<std::uint32_t>(v);
        return i_ > start;
    }

    // Hex digits for \xHH and \uHHHH; false (nothing consumed) when they are not all there.
    bool hex(std::size_t count, char32_t& out) {
        if (i_ + count > s_.size()) return false;
        char32_t v = 0;
        for (std::size_t k = 0; k < count; ++k) {
            char32_t c = s_[i_ + k];
            int d = c >= U'0' && c <= U'9'   ? static_cast<int>(c - U'0')
                    : c >= U'a' && c <= U'f' ? static_cast<int>(c - U'a' + 10)
                    : c >= U'A' && c <= U'F' ? static_cast<int>(c - U'A' + 10)
                                             : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<char32_t>(d);
        }
        i_ += count;
        out = v;
        return true;
    }

private:
    std::u32string s_;
    std::size_t i_ = 0;
};

bool is_alnum(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// After a backslash: a class escape (\d \w \s and negations) adds its ranges; a character escape gives one
// code point. `in_class` makes \b a backspace. Returns an error text for escapes the matcher refuses.
std::expected<void, std::string> read_escape(Parser& p, bool in_class, Ranges& out) {
    if (p.done()) return std::unexpected(std::string("\\ at end of pattern"));
    char32_t c = p.next();
    switch (c) {
        case U'd': append(out, digit_ranges()); return {};
        case U'D': append(out, complement(digit_ranges())); return {};
        case U'w': append(out, word_ranges()); return {};
        case U'W': append(out, complement(word_ranges())); return {};
        case U's': append(out, space_ranges()); return {};
        case U'S': append(out, complement(space_ranges())); return {};
        case U'n': out.emplace_back(0x0A, 0x0A); return {};
        case U'r': out.emplace_back(0x0D, 0x0D); return {};
        case U't': out.emplace_back(0x09, 0x09); return {};
        case U'f': out.emplace_back(0x0C, 0x0C); return {};
        case U'v': out.emplace_back(0x0B, 0x0B); return {};
        case U'0':
            if (!p.done() && p.peek() >= U'0' && p.peek() <= U'9')
                return std::unexpected(std::string("octal escapes are not supported"));
            out.emplace_back(0, 0);
            return {};
        case U'x':
        case U'u': {
            char32_t v;
            if (p.hex(c == U'x' ? 2 : 4, v)) {
                out.emplace_back(v, v);
            } else {
                out.emplace_back(c, c);  // an incomplete escape stands for the letter itself
            }
            return {};
        }
        case U'b':
            if (in_class) {
                out.emplace_back(0x08, 0x08);
                return {};
            }
            return std::unexpected(std::string("word boundaries are not supported"));
        default:
            if (c >= U'1' && c <= U'9')
                return std::unexpected(std::string("back-references are not supported"));
            if (is_alnum(c))
                return std::unexpected(std::string("unsupported escape \\") + static_cast<char>(c));
            out.emplace_back(c, c);  // identity escape of a syntax or other character
            return {};
    }
}

// A class body after "[" (and "^" if negated), up to and including "]".
std::expected<Ranges, std::string> read_class(Parser& p) {
    Ranges out;
    // One class atom: a single code point (returned) or a class escape (nullopt, ranges added to out).
    auto atom = [&](Ranges& single) -> std::expected<bool, std::string> {
        single.clear();
        char32_t c = p.next();
        if (c != U'\\') {
            single.emplace_back(c, c);
            return true;
        }
        auto e = read_escape(p, true, single);
        if (!e) return std::unexpected(e.error());
        return single.size() == 1 && single[0].first == single[0].second;
    };
    Ranges first, second;
    while (true) {
        if (p.done()) return std::unexpected(std::string("unterminated character class"));
        if (p.peek() == U']') {
            p.next();
            return out;
        }
        auto a = atom(first);
        if (!a) return std::unexpected(a.error());
        // A range needs single characters on both sides of "-"; otherwise "-" is literal.
        if (*a && !p.done() && p.peek() == U'-') {
            std::size_t save = p.pos();
            p.next();
            if (!p.done() && p.peek() != U']') {
                auto b = atom(second);
                if (!b) return std::unexpected(b.error());
                if (*b) {
                    if (second[0].first < first[0].first)
                        return std::unexpected(std::string("range out of order in character class"));
                    out.emplace_back(first[0].first, second[0].first);
                    continue;
                }
                return std::unexpected(std::string("invalid character class range"));
            }
            p.seek(save);
        }
        append(out, first);
    }
}

// A braced quantifier {n}, {n,} or {n,m} at the reader's place: consumed when complete, else nothing is.
bool braced(Parser& p, std::uint32_t& lo, std::uint32_t& hi) {
    std::size_t save = p.pos();
    if (p.done() || p.peek() != U'{') return false;
    p.next();
    if (p.number(lo)) {
        hi = lo;
        if (!p.done() && p.peek() == U',') {
            p.next();
            if (!p.number(hi)) hi = 0xFFFFFFFFu;
        }
        if (!p.done() && p.peek() == U'}') {
            p.next();
            return true;
        }
    }
    p.seek(save);
    return false;
}

}  // namespace

bool Pattern::Atom::matches_wide(char32_t c) const {
    bool in = false;
    for (auto [lo, hi] : ranges) {
        if (c >= lo && c <= hi) {
            in = true;
            break;
        }
    }
    return in != negated;
}

void Pattern::Atom::index_ascii() {
    // ASCII members go to the bitmap; only the rest stays in the ranges that matches_wide scans.
    bool any_wide = false;
    for (auto [lo, hi] : ranges) {
        for (char32_t w = 0; w < 2; ++w) {
            char32_t base = w * 64;
            if (lo > base + 63 || hi < base) continue;
            char32_t from = std::max(lo, base) - base, to = std::min<char32_t>(hi, base + 63) - base;
            std::uint64_t upto = to == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (to + 1)) - 1;
            ascii[w] |= upto & ~((std::uint64_t{1} << from) - 1);
        }
        any_wide = any_wide || hi >= 128;
    }
    if (!any_wide) {
        ranges.clear();
        return;
    }
    Ranges wide;
    for (auto [lo, hi] : ranges)
        if (hi >= 128) wide.emplace_back(std::max<char32_t>(lo, 128), hi);
    ranges = std::move(wide);
}

void Pattern::Atom::add_literal(char32_t c) {
    if (c < 128) ascii[c >> 6] |= std::uint64_t{1} << (c & 63);
    else ranges.emplace_back(c, c);
}

std::expected<Pattern, std::string> Pattern::compile(std::string_view source) {
    Pattern pat;
    pat.atoms_.reserve(source.size());
    Parser p(source);
    auto fail = [&](std::string why) -> std::expected<Pattern, std::string> {
        return std::unexpected(std::move(why));
    };
    while (!p.done()) {
        char32_t c = p.next();
        Atom a;
        switch (c) {
            case U'^': a.kind = Atom::Kind::Start; break;
            case U'$': a.kind = Atom::Kind::End; break;
            case U'.':
                a.ranges = line_terminators();
                a.negated = true;
                break;
            case U'[': {
                if (!p.done() && p.peek() == U'^') {
                    p.next();
                    a.negated = true;
                }
                auto r = read_class(p);
                if (!r) return fail(r.error());
                a.ranges = std::move(*r);
                break;
            }
            case U'\\': {
                auto e = read_escape(p, false, a.ranges);
                if (!e) return fail(e.error());
                break;
            }
            case U'(':
            case U')':
                return fail("groups are not supported");
            case U'|':
                return fail("alternation is not supported");
            case U'*':
            case U'+':
            case U'?':
                return fail("nothing to repeat");
            case U'{': {
                std::size_t save = p.pos() - 1;
                p.seek(save);
                std::uint32_t lo, hi;
                if (braced(p, lo, hi)) return fail("nothing to repeat");
                p.next();
                a.add_literal(c);  // a brace that starts no quantifier is literal
                break;
            }
            default:
                a.add_literal(c);
                break;
        }
        // Quantifier.
        if (!p.done()) {
            char32_t q = p.peek();
            bool quantified = true;
            std::uint32_t lo = 1, hi = 1;
            if (q == U'*') {
                p.next();
                lo = 0;
                hi = kUnbounded;
            } else if (q == U'+') {
                p.next();
                hi = kUnbounded;
            } else if (q == U'?') {
                p.next();
                lo = 0;
            } else if (q == U'{') {
                quantified = braced(p, lo, hi);
                if (quantified && hi < lo) return fail("numbers out of order in {} quantifier");
            } else {
                quantified = false;
            }
            if (quantified) {
                if (a.kind != Atom::Kind::Set) return fail("nothing to repeat");
                a.min = lo;
                a.max = hi;
                // A lazy repetition finds the same matches: a search only asks whether there is one.
                if (!p.done() && p.peek() == U'?') p.next();
                if (!p.done() && (p.peek() == U'*' || p.peek() == U'+' || p.peek() == U'?'))
                    return fail("nothing to repeat");
                std::size_t save = p.pos();
                std::uint32_t l2, h2;
                if (braced(p, l2, h2)) return fail("nothing to repeat");
                p.seek(save);
            }
        }
        a.index_ascii();
        pat.atoms_.push_back(std::move(a));
    }
    pat.fixed_from_start_ = !pat.atoms_.empty() && pat.atoms_[0].kind == Atom::Kind::Start &&
                            std::all_of(pat.atoms_.begin(), pat.atoms_.end(),
                                        [](const Atom& a) { return a.kind != Atom::Kind::Set || a.min == a.max; });
    return pat;
}

// The atoms are matched in order, each consuming between its minimum and maximum of characters of its
// set. Rather than trying the choices one by one (which takes exponential time on patterns like a*a*a*b),
// the search carries the set of places where the next atom may start, as ascending disjoint ranges, over
// the whole subject at once: each atom costs at most one pass over the subject, whatever the repetitions,
// and nothing recurses.
template <class Text>
bool Pattern::search_in(const Text& s) const {
    auto at = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<std::make_unsigned_t<typename Text::value_type>>(s[k]));
    };
    const std::size_t n = s.size();
    if (fixed_from_start_) {
        // Every atom takes a fixed count and the match starts at 0: one walk decides.
        std::size_t pos = 0;
        for (const Atom& a : atoms_) {
            if (a.kind == Atom::Kind::Start) {
                if (pos != 0) return false;
            } else if (a.kind == Atom::Kind::End) {
                if (pos != n) return false;
            } else {
                if (n - pos < a.min) return false;
                for (std::size_t end = pos + a.min; pos < end; ++pos)
                    if (!a.matches(at(pos))) return false;
            }
        }
        return true;
    }
    using Range = std::pair<std::size_t, std::size_t>;  // first and last place, inclusive
    // Reused between calls on a thread: checking many strings allocates nothing.
    thread_local std::vector<Range> starts, next;
    starts.assign(1, Range{0, n});  // a search: the match may begin anywhere
    for (const Atom& a : atoms_) {
        next.clear();
        if (a.kind != Atom::Kind::Set) {
            const std::size_t only = a.kind == Atom::Kind::Start ? 0 : n;
            for (auto [lo, hi] : starts)
                if (lo <= only && only <= hi) next.emplace_back(only, only);
        } else {
            // From a start p the atom ends anywhere from p + min to p + max, but not past the run of
            // matching characters that begins at p. Ends only grow with p, so the ranges come out sorted.
            std::size_t run_end = 0;  // first place at or after the current start whose character fails
            bool scanned = false;
            for (auto [lo, hi] : starts) {
                for (std::size_t p = lo; p <= hi; ++p) {
                    if (!scanned || run_end < p) {
                        run_end = p;
                        scanned = true;
                    }
                    // Each place is looked at once per atom: the run's end only moves forward.
                    if (run_end == p)
                        while (run_end < n && a.matches(at(run_end))) ++run_end;
                    const std::size_t first = p + a.min;
                    const std::size_t last = std::min<std::size_t>(run_end, a.max == kUnbounded ? run_end : p + a.max);
                    if (run_end - p < a.min || first > last) continue;
                    if (!next.empty() && first <= next.back().second + 1)
                        next.back().second = std::max(next.back().second, last);
                    else
                        next.emplace_back(first, last);
                }
            }
        }
        if (next.empty()) return false;
        std::swap(starts, next);
    }
    return true;
}

bool Pattern::search(std::string_view subject) const {
    bool ascii = true;
    for (unsigned char c : subject) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return search_in(subject);
    // Reused between calls on a thread: checking many strings allocates nothing.
    thread_local std::u32string s;
    decode_utf8(subject, s);
    return search_in(std::u32string_view(s));
}

}  // namespace kiv::schema
