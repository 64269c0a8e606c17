#include <gtest/gtest.h>

#include <string>

#include "core/text/unicode.hpp"

using namespace kiv::text;

// U+0085 and U+00A0 are white space, while U+180E, U+200B and U+FEFF are not.
TEST(UnicodeTest, WhiteSpacePropertySet) {
    const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                               0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c : spaces) EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    const char32_t others[] = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x2027, 0x202A, 0x205E,
                               0xFEFF, 0x3001, 0x10FFFF};
    for (char32_t c : others) EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
}

// Only white space at either end is removed, and an ill-formed byte or a NUL stops the trim. In
// the last case the leading two-byte space goes, while the lone trailing lead byte stays.
TEST(UnicodeTest, TrimBothEnds) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"\xE3\x80\x80 a b \xC2\x85\xE2\x80\xA8", "a b"},
        {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},                  // U+FEFF stays
        {"a\xE1\xA0\x8E", "a\xE1\xA0\x8E"},                         // U+180E stays
        {std::string(" a\0 ", 4), std::string("a\0", 2)},           // NUL is not white space
        {" \xFF ", "\xFF"},                                          // an ill-formed byte is not space
        {"\xC2\xA0\xC2", "\xC2"},                                    // truncated sequence at the end
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(trim_white_space(c.in)), c.out);
}

// count_chars counts each U+FFFD as one character. A truncated sequence, such as the first two
// bytes of a three-byte one, is a single maximal subpart and so one U+FFFD. A lead byte whose next
// byte is out of its allowed range, as in E0 80, ED A0 or F4 90, is one subpart, and so is each
// continuation byte after it.
TEST(UnicodeTest, LossyDecodingReplacesMaximalSubparts) {
    struct Case {
        std::string in, out;
        bool valid;
        std::size_t chars;
    };
    // R is the UTF-8 form of U+FFFD, as the quoting case with an ill-formed byte also shows.
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"abc", "abc", true, 3},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80", true, 2},
        {"a\x80" "b", "a" + R + "b", false, 3},
        {"\xC0\xAF", R + R, false, 2},                      // overlong lead bytes are single units
        {"\xE0\x80\x80", R + R + R, false, 3},              // E0 needs A0..BF next
        {"\xED\xA0\x80", R + R + R, false, 3},              // a surrogate
        {"\xE2\x82", R, false, 1},                          // truncated: one maximal subpart
        {"\xE2\x82" "a", R + "a", false, 2},
        {"\xF0\x9F\x98", R, false, 1},
        {"\xF4\x90\x80\x80", R + R + R + R, false, 4},      // above U+10FFFF
        {"\xF5\x80", R + R, false, 2},
        {"\xFF", R, false, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_lossy(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.valid);
        EXPECT_EQ(count_chars(c.in), c.chars);
    }
}

// Each code point, NUL and U+10FFFF included, must encode to bytes that decode_one reads back as
// one valid code point spanning the whole string.
TEST(UnicodeTest, AppendUtf8RoundTrips) {
    for (char32_t c : {U'\0', U'A', U'\u00E9', U'\u89D2', U'\U0001F600', U'\U0010FFFF'}) {
        std::string s;
        append_utf8(s, c);
        const Decoded d = decode_one(s);
        EXPECT_TRUE(d.valid);
        EXPECT_EQ(d.code_point, c);
        EXPECT_EQ(d.length, s.size());
    }
}

TEST(UnicodeTest, QuotedTextsInMessages) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain é 😀", "\"plain é 😀\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
        {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"\xC2\x85\xC2\x9F", "\"\\u{85}\\u{9f}\""},                       // C1 controls
        {"\xC2\xA0\xE1\x9A\x80\xE2\x80\x82\xE3\x80\x80", "\"\\u{a0}\\u{1680}\\u{2002}\\u{3000}\""},  // spaces
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u{2028}\\u{2029}\""},           // line and paragraph separators
        {"\xC2\xAD\xE2\x80\x8B\xE2\x80\x8E\xEF\xBB\xBF\xF3\xA0\x80\x81", "\"\\u{ad}\\u{200b}\\u{200e}\\u{feff}\\u{e0001}\""},
        {"\xE2\x80\x90\xEF\xBF\xBD", "\"\xE2\x80\x90\xEF\xBF\xBD\""},      // a hyphen and U+FFFD print
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},                            // an ill-formed byte shows as U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(quote_in_message(c.in), c.out) << c.in;
    // Inside single quotes the single quote is the one escaped.
    std::string out;
    // The third argument names the enclosing quote, and that quote is the one escaped, while the
    // other quote passes through.
    append_escaped(out, U'\'', '\'');
    append_escaped(out, U'"', '\'');
    EXPECT_EQ(out, "\\'\"");
}
