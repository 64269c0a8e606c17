#include <gtest/gtest.h>

#include "core/json/reader.hpp"

#include <optional>
#include <string>

#include "core/model/entity_type.hpp"
#include "core/model/uri.hpp"

using kiv::model::EntityType;
using kiv::model::ErrorKind;
using kiv::model::KivUri;

namespace {

// One accepted text and the parts it must yield, where a nullopt fragment means no fragment.
struct ParseCase {
    std::string text;
    std::string repository, entity_type, entity_id;
    std::optional<std::string> fragment;
};

// Builds the message for too few segments. n counts the non-empty segments before any fragment, so
// r/t#x/y gives 2, and the message quotes the trimmed text.
std::string segments(const std::string& text, int n) {
    return "invalid KIV URI '" + text + "': expected at least 3 path segments (repository/entity_type/entity_id), got " +
           std::to_string(n);
}

}  // namespace

TEST(UriTest, ParsesTheTable) {
    const ParseCase cases[] = {
        {"r/t/i", "r", "t", "i", std::nullopt},
        {"kiv://r/t/i", "r", "t", "i", std::nullopt},
        {" \u3000kiv://r/t/i\n", "r", "t", "i", std::nullopt},
        {"r//t///i/", "r", "t", "i", std::nullopt},
        {"r/t/a/b/c", "r", "t", "a/b/c", std::nullopt},
        {"r/t/i#", "r", "t", "i", std::nullopt},
        {"r/t/i# \t", "r", "t", "i", std::nullopt},
        {"r/t/i#  f ", "r", "t", "i", "f"},
        {"r/t/i#a#b", "r", "t", "i", "a#b"},
        {"r/t/i #f", "r", "t", "i ", "f"},
        {"KIV://r/t/i", "KIV:", "r", "t/i", std::nullopt},
        {"kiv://kiv://r/t/i", "kiv:", "r", "t/i", std::nullopt},
        {"r/a b/i", "r", "a b", "i", std::nullopt},
        {std::string("r/t/i\0", 6), "r", "t", std::string("i\0", 2), std::nullopt},
    };
    for (const auto& c : cases) {
        auto uri = KivUri::from_str(c.text);
        ASSERT_TRUE(uri.has_value()) << c.text;
        EXPECT_EQ(uri->repository, c.repository) << c.text;
        EXPECT_EQ(uri->entity_type.str(), c.entity_type) << c.text;
        EXPECT_EQ(uri->entity_id, c.entity_id) << c.text;
        EXPECT_EQ(uri->fragment, c.fragment) << c.text;
    }
}

// Every refusal is an InvalidUri error. Too few segments give a message with the trimmed text. A .
// or .. segment is refused anywhere. Bytes that are not UTF-8 are refused with the trimmed text
// shown, each maximal ill-formed subpart as U+FFFD.
TEST(UriTest, RefusesTooFewPiecesAndDotPieces) {
    struct Case {
        std::string text;
        std::string message;  // empty: only the prefix is checked
    };
    const Case cases[] = {
        {"", segments("", 0)},
        {"kiv://", segments("kiv://", 0)},
        {"  r/t  ", segments("r/t", 2)},
        {"r/t#x/y", segments("r/t#x/y", 2)},
        {std::string("a\0b", 3), segments(std::string("a\0b", 3), 1)},
        {"../t/i", ""},
        {"r/./i", ""},
        {"r/t/a/..", ""},
        // Bytes that are not UTF-8, wherever they stand: the message shows each as U+FFFD.
        {"r/t/\xFF", "invalid KIV URI 'r/t/\xEF\xBF\xBD': not valid UTF-8"},
        {" r/t/i#\xC0\xAF ", "invalid KIV URI 'r/t/i#\xEF\xBF\xBD\xEF\xBF\xBD': not valid UTF-8"},
        {"r/\xED\xA0\x80/i", "invalid KIV URI 'r/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD/i': not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto uri = KivUri::from_str(c.text);
        ASSERT_FALSE(uri.has_value()) << c.text;
        EXPECT_EQ(uri.error().kind(), ErrorKind::InvalidUri);
        // An empty expected message means only the prefix is checked, built from the text as
        // given, so the reason for a dot segment is not pinned down.
        if (!c.message.empty()) {
            EXPECT_EQ(uri.error().message(), c.message);
        } else {
            EXPECT_TRUE(uri.error().message().starts_with("invalid KIV URI '" + c.text + "': ")) << c.text;
        }
    }
}

TEST(UriTest, DisplayIdentityAndManifestPath) {
    auto uri = KivUri::from_str("r//t/i#f");
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->to_string(), "kiv://r/t/i#f");
    EXPECT_EQ(uri->identity(), "kiv://r/t/i");
    EXPECT_EQ(uri->manifest_path(), "t/i.yaml");

    EXPECT_EQ(KivUri::from_str("r/t/a/b/c")->manifest_path(), "t/a/b/c.yaml");
    EXPECT_EQ(KivUri::from_str("r/world/anything/x")->manifest_path(), "repository.yaml");
    EXPECT_EQ(KivUri::from_str("r/World/x")->manifest_path(), "World/x.yaml");

    KivUri built = KivUri::make("r", EntityType::unchecked("t"), "i");
    // Set after make, an empty fragment still prints a trailing #, unlike from_str, which turns an
    // empty fragment into none.
    built.fragment = "";
    EXPECT_EQ(built.to_string(), "kiv://r/t/i#");
    EXPECT_EQ(built.identity(), "kiv://r/t/i");
}

// serialize writes the four fields in a fixed order, with JSON string escapes and null for no
// fragment.
TEST(UriTest, JsonForm) {
    EXPECT_EQ(KivUri::from_str("r/t/i")->serialize(),
              R"({"repository":"r","entity_type":"t","entity_id":"i","fragment":null})");
    KivUri uri = KivUri::make("r\"", EntityType::unchecked("t\x0b"), "a/b\n");
    uri.fragment = "";
    EXPECT_EQ(uri.serialize(), R"({"repository":"r\"","entity_type":"t\u000b","entity_id":"a/b\n","fragment":""})");
    // A record built from bytes that are not UTF-8 still gives JSON that reads back.
    KivUri bad = KivUri::make("r\xFF", EntityType::unchecked("t"), "\xC0\xAF");
    // Ill-formed bytes come out as U+FFFD for each maximal subpart, so the JSON parses.
    EXPECT_EQ(bad.serialize(),
              "{\"repository\":\"r\xEF\xBF\xBD\",\"entity_type\":\"t\",\"entity_id\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"fragment\":null}");
    EXPECT_TRUE(kiv::json::parse(bad.serialize()).has_value());
}

// try_new refuses an empty name, ASCII space, tab, newline, form feed, carriage return, slashes of
// either kind and dots, and its error keeps the refused text. The accepted list shows that a
// vertical tab, a non-ASCII space, non-ASCII letters, other punctuation, NUL and a control byte
// all pass.
TEST(EntityTypeTest, ValidationRule) {
    const std::string refused[] = {"", " ", "a b", "a\tb", "a\nb", "a\fb", "a\rb", "a/b", "a\\b", "v1.2", "."};
    for (const auto& s : refused) {
        auto t = EntityType::try_new(s);
        ASSERT_FALSE(t.has_value()) << s;
        EXPECT_EQ(t.error().text, s);
        EXPECT_FALSE(EntityType::validate(s).has_value());
    }
    const std::string accepted[] = {"world", "a\vb", "a\xC2\xA0" "b", "\xE8\xA7\x92", "a+b", "a:b", "~",
                                    std::string("a\0b", 3), "\x01"};
    for (const auto& s : accepted) {
        auto t = EntityType::try_new(s);
        ASSERT_TRUE(t.has_value()) << s;
        EXPECT_EQ(t->str(), s);
    }
    EXPECT_EQ(EntityType::try_new("").error().message(),
              "invalid entity type '': must be non-empty and contain only alphanumeric characters, underscores, "
              "or hyphens (no path separators, dots, or whitespace)");
}
