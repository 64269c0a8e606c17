// A small ECMA-262 regular-expression matcher for the "pattern" keyword of the schema checker.
//
// It covers what schema patterns of this kind use: the anchors ^ and $ (input start and end only: no
// multiline mode, so $ does not match before a final line feed), ".", literal characters and escapes,
// character classes with ranges and negation, \d \w \s and their negations, and the quantifiers * + ?
// {n} {n,} {n,m}, greedy or lazy. Groups, alternation, back-references and look-arounds are refused at
// compile time rather than matched wrongly. Matching runs over code points and is a search: the pattern
// may match anywhere in the subject unless anchored. Without groups, a search takes time proportional to
// the number of atoms times the length of the subject, whatever the pattern.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::schema {

class Pattern {
public:
    static std::expected<Pattern, std::string> compile(std::string_view source);

    // True when some substring of the UTF-8 subject matches.
    bool search(std::string_view subject) const;

private:
    struct Atom {
        enum class Kind : std::uint8_t { Set, Start, End } kind = Kind::Set;
        // Set: a code point matches when it lies in the ranges or the ASCII bitmap, or in neither if
        // negated.
        std::vector<std::pair<char32_t, char32_t>> ranges;
        bool negated = false;
        std::uint32_t min = 1;
        std::uint32_t max = 1;  // kUnbounded for no limit
        std::uint64_t ascii[2] = {0, 0};  // the ranges' ASCII members, for a quick test
        void index_ascii();
        void add_literal(char32_t c);
        bool matches(char32_t c) const {
            if (c < 128) return (((ascii[c >> 6] >> (c & 63)) & 1) != 0) != negated;
            return matches_wide(c);
        }
        bool matches_wide(char32_t c) const;
    };
    static constexpr std::uint32_t kUnbounded = 0xFFFFFFFFu;

    // Over code points, or over bytes when the subject is ASCII (then each byte is one code point).
    template <class Text>
    bool search_in(const Text& s) const;

    std::vector<Atom> atoms_;
    bool fixed_from_start_ = false;  // anchored at the start, every atom a fixed count: one walk decides
};

}  // namespace kiv::schema
