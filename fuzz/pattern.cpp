// The pattern matcher on any pattern and subject (separated by a NUL byte): it never fails, and on small
// ASCII inputs (escapes included) it finds a match exactly when the standard library's ECMAScript regex
// does.
#include <regex>

#include "core/schema/pattern.hpp"
#include "fuzz/check.hpp"

namespace {

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80 || c == 0) return false;
    return true;
}

// Large counts make the standard library's automaton huge; they tell nothing more.
bool small_counts(std::string_view pattern) {
    int digits = 0;
    for (char c : pattern) {
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits > 2) return false;
    }
    return true;
}

// Inside brackets the standard library's grammar adds POSIX forms ([:alpha:], [=e=], [.a.]) that an
// ECMA-262 pattern reads as plain characters.
bool posix_bracket_forms(std::string_view pattern) {
    for (std::string_view form : {"[:", "[=", "[."})
        if (pattern.find(form) != std::string_view::npos) return true;
    return false;
}

// The standard library's regex works on chars: an escape naming a code point past ASCII (\u8a40, \xff)
// becomes a truncated char there, so it matches other characters than the escape names.
bool escapes_past_ascii(std::string_view pattern) {
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != '\\') continue;
        const char kind = pattern[++i];
        const std::size_t width = kind == 'u' ? 4 : kind == 'x' ? 2 : 0;
        if (width == 0 || i + width >= pattern.size()) continue;
        unsigned value = 0;
        bool hex = true;
        for (std::size_t k = 1; k <= width && hex; ++k) {
            const char c = pattern[i + k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            hex = d >= 0;
            if (hex) value = value * 16 + static_cast<unsigned>(d);
        }
        if (hex && value >= 0x80) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv;
    const auto parts = fuzz::split_at_nul(fuzz::as_text(data, size));
    const std::string_view pattern = parts[0];
    const std::string_view subject = parts.size() > 1 ? parts[1] : std::string_view();
    auto p = kiv::schema::Pattern::compile(pattern);
    if (!p) return 0;
    const bool found = p->search(subject);
    if (parts.size() != 2 || pattern.size() > 24 || subject.size() > 64 || !ascii(pattern) || !ascii(subject) ||
        !small_counts(pattern) || posix_bracket_forms(pattern) || escapes_past_ascii(pattern))
        return 0;
    try {
        // The polynomial executor: no back-references here, and no exponential backtracking.
        const std::regex re(std::string(pattern), std::regex::ECMAScript | std::regex_constants::__polynomial);
        const std::string s(subject);
        KIV_REQUIRE(std::regex_search(s, re) == found);
    } catch (const std::regex_error&) {
        // A pattern the standard library refuses (such as a brace that starts no count) is not compared.
    }
    return 0;
}
