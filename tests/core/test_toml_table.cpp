// The TOML reader where the Python tests cannot reach it: where and why a text is refused, bytes that are
// not UTF-8, and texts built to exhaust the stack. (Its verdicts on valid and invalid TOML are compared with
// Python's tomllib in tests/python/test_toml_files.py.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/repo/toml/table.hpp"

namespace kiv::repo {
namespace {

using namespace std::string_literals;

TEST(TomlReader, RefusedTextsSayWhereAndWhy) {
    struct Case {
        std::string text;
        std::string message;  // after "VCS error: TOML parse error at "
    };
    // The ""s literal keeps the embedded NUL in its case, where a plain C string would end.
    // 9223372036854775808 is one more than the largest signed 64-bit value.
    const std::vector<Case> cases = {
        {"\xC3\xA9", "line 1, column 1: expected a key, a [table] header or a comment"},
        {"[\x10]\n", "line 1, column 2: expected a key"},
        {"a = 'x'\n\xC3\xA9 = 1\n", "line 2, column 1: expected a key, a [table] header or a comment"},
        {"a = \"\xC3\xA9\xFF\"\n", "line 1, column 7: the text is not valid UTF-8"},
        {"a = \"\xED\xA0\x80\"\n", "line 1, column 6: the text is not valid UTF-8"},  // an encoded surrogate
        {"a = \"x\0\""s, "line 1, column 7: the control character U+0000 must be escaped"},
        {"k = 1\n\"\xC3\xA9\xC3\xA9\" = \"open\n", "line 2, column 13: unterminated string (a line break before its end)"},
        {"a = \"\\uD800\"", "line 1, column 6: the escape names no Unicode scalar value"},
        {"a = \"\\q\"", "line 1, column 6: invalid escape sequence"},
        {"# \x7F", "line 1, column 3: a comment cannot hold a control character"},
        {"a = 'x'\r", "line 1, column 8: expected the end of the line"},
        {"a = [1 2]", "line 1, column 8: expected , or ] in the array"},
        {"a = {b = 1,}", "line 1, column 12: expected a key"},
        {"a = 9223372036854775808", "line 1, column 5: integer out of range (64 bits, signed)"},
        {"a = 01", "line 1, column 5: invalid value (not a number, boolean or date)"},
        {"a = 1979-02-29", "line 1, column 5: invalid date"},
        {"a = 1979-05-27 07:60:00", "line 1, column 16: invalid time"},
        {"a = 1\na = 2", "line 2, column 1: key a is defined twice"},
        {"[a]\n[b]\n[a]\n", "line 3, column 1: table a is defined twice"},
        {"[[a]]\n[a]\n", "line 2, column 1: table a is defined twice"},
        {"[a]\n[[a]]\n", "line 2, column 1: a is not an array of tables"},
        {"x = {a = 1}\n[x.b]\n", "line 2, column 1: x already holds a value, not a table"},
        {"x = {a = 1}\nx.b = 2\n", "line 2, column 1: x already holds a value, not a table"},
        {"[a.b.c]\n[a]\nb.c.d = 1\n", "line 3, column 1: table b.c has its own header; a dotted key cannot add to it"},
        {"['a b'.\"\\n\"]\n['a b'.\"\\n\"]\n", "line 2, column 1: table \"a b\".\"\\n\" is defined twice"},
    };
    // Every refusal is a Vcs error, and its message is the fixed parse-error prefix followed by
    // the place and the reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read_toml_top_level(c.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), model::ErrorKind::Vcs);
        EXPECT_EQ(r.error().message(), "VCS error: TOML parse error at " + c.message);
    }
}

TEST(TomlReader, KeepsTopLevelStringsAndMarksOtherValues) {
    // The leading byte-order mark is skipped. CRLF line ends inside the multi-line string become
    // \n, and the break right after its opening quotes is dropped, giving x\ny. Top-level keys
    // holding anything but a string map to nullopt, including tables and arrays of tables. s =
    // 'inner' under [t] does not replace the top-level s.
    auto r = read_toml_top_level("\xEF\xBB\xBFs = \"\"\"\r\nx\r\ny\"\"\"\r\nn = 1\n[t]\ns = 'inner'\n[[u]]\nd.e = 'f'\n");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, (TomlTopLevel{{"n", std::nullopt}, {"s", "x\ny"}, {"t", std::nullopt}, {"u", std::nullopt}}));
}

TEST(TomlReader, DeepTextsAreReadWithoutExhaustingTheStack) {
    // Nested arrays and inline tables: up to 128 levels are read, deeper ones refused.
    auto nested = [](std::size_t n, std::string_view open, std::string_view inner, std::string_view close) {
        // nested(2, "[", "", "]") gives a = [[]]. With an empty close, the levels are never
        // closed.
        std::string s = "a = ";
        for (std::size_t i = 0; i < n; ++i) s += open;
        s += inner;
        for (std::size_t i = 0; i < n; ++i) s += close;
        return s;
    };
    EXPECT_TRUE(read_toml_top_level(nested(128, "[", "", "]")).has_value());
    EXPECT_TRUE(read_toml_top_level(nested(128, "{b = ", "1", "}")).has_value());
    // The 100000-level texts are never closed, yet the depth message comes first, so the limit is
    // checked as each level opens, before the end of input is reached.
    for (const std::string& deep : {nested(129, "[", "", "]"), nested(129, "{b = ", "1", "}"),
                                    nested(100000, "[", "", ""), nested(100000, "{b = ", "", "")}) {
        auto r = read_toml_top_level(deep);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().message().ends_with(": arrays and inline tables nested too deeply")) << r.error().message();
    }
    // Tables nested by a long key are made and freed without recursion.
    std::string header = "[a";
    // The loop builds a header of 200001 dotted parts, of which only the top-level key a may
    // appear in the result.
    for (int i = 0; i < 200000; ++i) header += ".a";
    auto r = read_toml_top_level(header + "]\nk = 'v'\n");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, (TomlTopLevel{{"a", std::nullopt}}));
}

}  // namespace
}  // namespace kiv::repo
