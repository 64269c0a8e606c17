/*
 * Tests how a Commit's id is derived and checked, and how commits and their changes are written to
 * JSON and read back. compute_id hashes the fields joined with no separators: parent (the text
 * root when absent), then a timestamp with a +00:00 offset, author, message, manifest hash, and
 * each change's path and operation name. verify_id compares the stored id with that hash. to_json
 * and to_json_value produce the same text. commit_from_json and changes_from_json accept both an
 * object form and an array form, and report each failure with an exact message ending in a line
 * and a column.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/model/blake3.hpp"
#include "core/json/writer.hpp"
#include "core/model/commit.hpp"

using kiv::model::Commit;
using kiv::model::commit_from_json;
using kiv::model::Timestamp;
using kiv::model::commit::Change;
using kiv::model::commit::ChangeOp;
using kiv::model::commit::changes_from_json;

namespace {

// 2024-01-02T03:04:05Z
constexpr std::int64_t kJan2 = 1704164645;

// Builds a commit at the fixed instant plus `nanos`, with one-letter fields and a single Set
// change that has no old value, then stores the id computed from those fields, so it verifies
// until something is edited.
Commit sample(std::uint32_t nanos = 0) {
    Commit c;
    c.timestamp = Timestamp{kJan2, nanos};
    c.author = "a";
    c.message = "m";
    c.manifest_hash = "h";
    c.changes = {Change::set("p", std::nullopt, "v")};
    c.id = c.compute_id();
    return c;
}

// The first expectation pins the digest itself; the rest rebuild the hashed text by hand, so
// adding a separator, reordering fields or changing an operation name would make them fail.
TEST(CommitId, HashesTheFieldsBackToBack) {
    // root, 2024-01-02T03:04:05+00:00, a, m, h, p and Set, with nothing between them.
    EXPECT_EQ(sample().compute_id(), "fb44bcb85d9a91de0e80c18e7889249ae3da03210478f247c89be7e58710209f");

    Commit c = sample();
    c.parent = "";  // present but empty contributes nothing, unlike an absent parent
    EXPECT_EQ(c.compute_id(), kiv::model::blake3_hex("2024-01-02T03:04:05+00:00amhpSet"));
    c.parent = "abc";
    c.changes.push_back(Change::append("q", "x"));
    c.changes.push_back(Change::remove_value("r", "y"));
    // Each change adds its path followed by its operation name: remove_value produces Delete,
    // while Remove has to be built directly with both values empty.
    c.changes.push_back(Change{"s", ChangeOp::Remove, {}, {}});
    EXPECT_EQ(c.compute_id(),
              kiv::model::blake3_hex("abc2024-01-02T03:04:05+00:00amhpSetqAppendrDeletesRemove"));
}

// The fraction is written in groups of three digits, only as many as the nanoseconds need: 0
// writes none, 120'000'000 writes .120, 120'500'000 writes .120500, and 1 writes all nine digits.
TEST(CommitId, FractionOfTheTimestamp) {
    struct Case {
        std::uint32_t nanos;
        const char* stamp;
    } cases[] = {
        {0, "2024-01-02T03:04:05+00:00"},
        {120'000'000, "2024-01-02T03:04:05.120+00:00"},
        {120'500'000, "2024-01-02T03:04:05.120500+00:00"},
        {1, "2024-01-02T03:04:05.000000001+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sample(c.nanos).compute_id(), kiv::model::blake3_hex(std::string("root") + c.stamp + "amhpSet"))
            << c.stamp;
}

// Each edit comes after the id is set. Old and new values and the signature are not hashed, so
// editing them keeps verification. Paths, operations, their order and the other fields are hashed,
// so editing them breaks it.
TEST(CommitId, WhichEditsKeepOrBreakVerification) {
    struct Case {
        const char* what;
        std::function<void(Commit&)> edit;
        bool still_verifies;
    } cases[] = {
        {"nothing", [](Commit&) {}, true},
        {"old value", [](Commit& c) { c.changes[0].old_value = "o"; }, true},
        {"new value", [](Commit& c) { c.changes[0].new_value = "w"; }, true},
        {"signature", [](Commit& c) { c.signature = "sig"; }, true},
        {"path", [](Commit& c) { c.changes[1].path = "z"; }, false},
        {"operation", [](Commit& c) { c.changes[0].operation = ChangeOp::Delete; }, false},
        {"order of changes", [](Commit& c) { std::swap(c.changes[0], c.changes[1]); }, false},
        {"dropped change", [](Commit& c) { c.changes.pop_back(); }, false},
        {"author", [](Commit& c) { c.author = "b"; }, false},
        {"message", [](Commit& c) { c.message = "n"; }, false},
        {"manifest hash", [](Commit& c) { c.manifest_hash = "g"; }, false},
        {"parent added", [](Commit& c) { c.parent = "x"; }, false},
        {"parent set to root's text", [](Commit& c) { c.parent = "root"; }, true},
        {"timestamp", [](Commit& c) { c.timestamp.nanos += 1; }, false},
        {"id in upper case", [](Commit& c) { for (auto& ch : c.id) ch = static_cast<char>(std::toupper(ch)); },
         false},
    };
    // Setting the parent to the text root still verifies, because an absent parent is hashed as
    // that same text. The upper-cased id fails because verify_id compares the texts exactly.
    for (const auto& k : cases) {
        Commit c = sample();
        // A second change is added before the id is computed, so the path, swap and pop edits have
        // a second entry to act on.
        c.changes.push_back(Change::append("q", "x"));
        c.id = c.compute_id();
        k.edit(c);
        EXPECT_EQ(c.verify_id(), k.still_verifies) << k.what;
    }
}

// create reads the clock itself, so the test can only bound the timestamp from below. It leaves
// parent and signature empty and fills a 64-character id that verifies.
TEST(CommitCreate, StampsNowAndComputesTheId) {
    const Timestamp before = kiv::model::now_utc();
    const Commit c = Commit::create(std::nullopt, "a", "m", "h", {Change::set("p", "o", "n")});
    EXPECT_LE(before, c.timestamp);
    EXPECT_FALSE(c.signature);
    EXPECT_FALSE(c.parent);
    EXPECT_EQ(c.id.size(), 64u);
    EXPECT_TRUE(c.verify_id());
}

// Keys are written in a fixed order. An absent parent is written as null, while an absent
// signature is left out entirely, and a present one sits between author and message. The timestamp
// ends in Z and keeps its fraction.
TEST(CommitJson, WriterForms) {
    Commit c = sample(120'000'000);
    c.id = "i";
    EXPECT_EQ(c.to_json(),
              R"({"id":"i","parent":null,"timestamp":"2024-01-02T03:04:05.120Z","author":"a","message":"m",)"
              R"("manifest_hash":"h","changes":[{"path":"p","operation":"set","new_value":"v"}]})");
    c.parent = "par";
    c.signature = "s\"ig";
    // Non-ASCII bytes pass through unchanged, while the newline and the quote inside the signature
    // come out escaped.
    c.author = "é\n";
    c.changes = {};
    EXPECT_EQ(c.to_json(),
              R"({"id":"i","parent":"par","timestamp":"2024-01-02T03:04:05.120Z","author":"é\n",)"
              R"("signature":"s\"ig","message":"m","manifest_hash":"h","changes":[]})");
    // The value form has the same keys in the same order.
    EXPECT_EQ(kiv::json::write(c.to_json_value()), c.to_json());
    // The sample is checked as well because it has a null parent and no fraction, which the first
    // commit does not.
    EXPECT_EQ(kiv::json::write(sample().to_json_value()), sample().to_json());
}

// old_value and new_value keys appear only when set. Each written form is read back inside a
// one-element array and must equal the original Change.
TEST(CommitJson, ChangeForms) {
    struct Case {
        Change change;
        const char* json;
    } cases[] = {
        {Change::set("p", std::nullopt, "B"), R"({"path":"p","operation":"set","new_value":"B"})"},
        {Change::set("p", "A", "B"), R"({"path":"p","operation":"set","old_value":"A","new_value":"B"})"},
        {Change::append("p", "x"), R"({"path":"p","operation":"append","new_value":"x"})"},
        {Change::remove_value("p", "x"), R"({"path":"p","operation":"delete","old_value":"x"})"},
        {Change{"p", ChangeOp::Remove, {}, {}}, R"({"path":"p","operation":"remove"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.change.to_json(), c.json);
        EXPECT_EQ(kiv::json::write(c.change.to_json_value()), c.json);
        auto back = changes_from_json(std::string("[") + c.json + "]");
        ASSERT_TRUE(back) << back.error().message();
        ASSERT_EQ(back->size(), 1u);
        EXPECT_EQ((*back)[0], c.change);
    }
}

TEST(CommitRead, RoundTripAndOffsets) {
    Commit c = sample(120'500'000);
    c.parent = "par";
    c.signature = "sig";
    auto back = commit_from_json(c.to_json());
    ASSERT_TRUE(back) << back.error().message();
    // Equality covers parent, signature and the full 120'500'000 nanoseconds, so the written
    // fraction must keep all six digits.
    EXPECT_EQ(*back, c);

    // A root commit is written with a null parent and reads back without one.
    auto root = commit_from_json(sample().to_json());
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->parent);
    EXPECT_TRUE(root->verify_id());

    // The instant is hashed, not the written offset.
    const std::string id = sample().id;
    // An offset of +02:30 puts 05:34:05 at 03:04:05 UTC, the sample's instant. The change lacks
    // new_value and the unknown key x is skipped, yet the id verifies, because values are not
    // hashed and the instant is normalised.
    auto shifted = commit_from_json(R"({"id":")" + id +
                                    R"(","timestamp":"2024-01-02T05:34:05+02:30","author":"a","message":"m",)"
                                    R"("manifest_hash":"h","changes":[{"path":"p","operation":"set"}],"x":[1]})");
    ASSERT_TRUE(shifted) << shifted.error().message();
    EXPECT_EQ(shifted->timestamp, (Timestamp{kJan2, 0}));
    EXPECT_TRUE(shifted->verify_id());

    // Array form, with and without the trailing defaults; the operation as a one-key object.
    auto arr = commit_from_json(R"( [")" + id +
                                R"(",null,"2024-01-02T03:04:05Z","a",null,"m","h",[["p",{"set":null},null,"v"]]] )");
    ASSERT_TRUE(arr) << arr.error().message();
    EXPECT_EQ(*arr, sample());
    // An array that stops before the changes is accepted and reads with no changes, but one that
    // stops after author is refused.
    auto short_arr = commit_from_json(R"(["i",null,"2024-01-02T03:04:05Z","a",null,"m","h"])");
    ASSERT_TRUE(short_arr) << short_arr.error().message();
    EXPECT_TRUE(short_arr->changes.empty());
    auto shortest = commit_from_json(R"(["i","p","2024-01-02T03:04:05Z","a"])");
    ASSERT_FALSE(shortest);

    // Explicit nulls for parent and signature read as absent, and a missing changes key gives an
    // empty list.
    auto no_changes = commit_from_json(R"({"id":"i","timestamp":"2024-01-02T03:04:05Z","author":"a",)"
                                       R"("message":"m","manifest_hash":"h","parent":null,"signature":null})");
    ASSERT_TRUE(no_changes) << no_changes.error().message();
    EXPECT_TRUE(no_changes->changes.empty());
    EXPECT_FALSE(no_changes->signature);
}

// Columns count where the reader stood when it failed: 0 for empty input, 2 after the closing
// brace of {}. A bad timestamp reports the column just past its string.
TEST(CommitRead, Messages) {
    const std::string ok_tail = R"("author":"a","message":"m","manifest_hash":"h")";
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "missing field `id` at line 1 column 2"},
        {R"({"id":"x"})", "missing field `timestamp` at line 1 column 10"},
        {R"({"id":"x","timestamp":"2024-01-02T03:04:05Z","author":"a","message":"m"} )",
         "missing field `manifest_hash` at line 1 column 72"},
        {R"({"id":"x","id" :"y"})", "duplicate field `id` at line 1 column 15"},
        {R"({"id":"x","timestamp":"bad"})", "input contains invalid characters at line 1 column 27"},
        {R"({"id":"x","timestamp":"2024-02-30T00:00:00Z"})", "input is out of range at line 1 column 44"},
        {R"({"id":"x","timestamp":"2024-02-03"})", "premature end of input at line 1 column 34"},
        {R"({"id":"x","timestamp":"2024-02-03T00:00:00Zz"})", "trailing input at line 1 column 45"},
        {R"({"timestamp":5})",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 14"},
        {R"({"parent":1})", "invalid type: integer `1`, expected a string at line 1 column 11"},
        {R"({"changes":null})", "invalid type: null, expected a sequence at line 1 column 15"},
        {"5", "invalid type: integer `5`, expected struct Commit at line 1 column 1"},
        {"[]", "invalid length 0, expected struct Commit with 8 elements at line 1 column 2"},
        {R"(["i","p","2024-01-02T03:04:05Z"])",
         "invalid length 3, expected struct Commit with 8 elements at line 1 column 32"},
        {R"(["i","p","2024-01-02T03:04:05Z","a"])",
         "invalid length 5, expected struct Commit with 8 elements at line 1 column 36"},
        {R"(["i","p","2024-01-02T03:04:05Z","a","s","m"])",
         "invalid length 6, expected struct Commit with 8 elements at line 1 column 44"},
        {R"({"id":"x","timestamp":"2024-01-02T03:04:05Z",)" + ok_tail + "}x",
         "trailing characters at line 1 column 93"},
        {R"({"id":"x","timestamp":"2024-01-02T03:04:05Z",)" + ok_tail +
             R"(,"changes":[{"path":"p","operation":"Set"}]})",
         "unknown variant `Set`, expected one of `set`, `delete`, `append`, `remove` at line 1 column 132"},
    };
    for (const auto& c : cases) {
        auto r = commit_from_json(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

// The input must be an array at the top level. Positions count from the start of the whole text,
// so in [{"path":"p"}] the missing operation is reported at column 13, the closing brace.
TEST(ChangeRead, Messages) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {"[]x", "trailing characters at line 1 column 3"},
        {R"([{"path":"p"}])", "missing field `operation` at line 1 column 13"},
        {R"([{"operation":"set"}])", "missing field `path` at line 1 column 20"},
        {R"([{"path":"p","operation":"Set"}])",
         "unknown variant `Set`, expected one of `set`, `delete`, `append`, `remove` at line 1 column 30"},
        {R"([{"path":"p","operation":5}])", "expected value at line 1 column 26"},
        {R"([{"path":"p","operation":"set","old_value":1}])",
         "invalid type: integer `1`, expected a string at line 1 column 44"},
        {R"([{"path":"p","path":"q"}])", "duplicate field `path` at line 1 column 19"},
        {R"([["p"]])", "invalid length 1, expected struct Change with 4 elements at line 1 column 6"},
        {R"([5])", "invalid type: integer `5`, expected struct Change at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto r = changes_from_json(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

// One list mixes object and array entries: a null old_value, an unknown key holding nested values,
// an operation given as a one-key object, and arrays shorter than four elements whose missing
// values read as absent.
TEST(ChangeRead, Accepts) {
    auto r = changes_from_json(
        R"( [ {"path":"a","operation":"delete","old_value":null,"extra":{"k":[1]}},
              {"path":"b","operation":{"remove":null}},
              ["c","append"],
              ["d","set","o","n"] ] )");
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ((*r)[0], (Change{"a", ChangeOp::Delete, {}, {}}));
    EXPECT_EQ((*r)[1], (Change{"b", ChangeOp::Remove, {}, {}}));
    EXPECT_EQ((*r)[2], (Change{"c", ChangeOp::Append, {}, {}}));
    EXPECT_EQ((*r)[3], (Change{"d", ChangeOp::Set, "o", "n"}));
    EXPECT_TRUE(changes_from_json("[]").value().empty());
}

}  // namespace
