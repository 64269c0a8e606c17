// Readers of the Vesk tool's output, and the JSON form of history entries.
#include <gtest/gtest.h>

#include "core/repo/vesk_parse.hpp"

namespace kiv::repo {
namespace {

using namespace vesk_parse;

// A line feed ends a line but never starts an empty final one, so "a\n" gives one line and "\n"
// gives a single empty line. A carriage return is dropped only when it sits right before a line
// feed.
TEST(VeskParse, LinesSplitAtLineFeedsDroppingCarriageReturns) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(lines(""), V{});
    EXPECT_EQ(lines("a"), V{"a"});
    EXPECT_EQ(lines("a\n"), V{"a"});
    // The carriage return before the first feed is dropped, and the two adjacent feeds leave one
    // empty line between "b" and "c", giving four lines in all.
    EXPECT_EQ(lines("a\r\nb\n\nc"), (V{"a", "b", "", "c"}));
    // A lone carriage return is ordinary text, not a break.
    EXPECT_EQ(lines("a\rb"), V{"a\rb"});
    EXPECT_EQ(lines("\n"), V{""});
}

// A "Signature" line, with one space before the colon allowed, gives its trimmed value. Otherwise
// output that starts with "Created revision " gives the first word after it. Anything else comes
// back whole, as does that prefix when no word follows it.
TEST(VeskParse, CommitIdentifier) {
    struct Case {
        const char* output;
        const char* id;
    };
    // "Created revision \t42\tmore" yields "42" because tabs separate words as spaces do. "Created
    // revisions 7" does not match the prefix, and neither does a "Created revision" line after a
    // note, so both are returned unchanged.
    const std::vector<Case> cases = {
        {"Staged 3 files\nSignature: abc", "abc"},
        {"Created revision 1\nSignature :  s2  ", "s2"},
        {"Created revision 42 on branch main", "42"},
        {"Created revision \t42\tmore", "42"},
        {"Created revision ", "Created revision "},
        {"Created revisions 7", "Created revisions 7"},
        {"note\nCreated revision 9", "note\nCreated revision 9"},
        {"a\n  Signature: y", "a\n  Signature: y"},  // later lines are not trimmed before the test
        {"deadbeef", "deadbeef"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(commit_identifier(c.output), c.id);
    }
}

// Unlike commit_identifier, everything after "Created revert revision " is kept, "(main)"
// included. An empty rest gives an empty string rather than the whole output, and text without the
// prefix is returned as it is.
TEST(VeskParse, RevertIdentifier) {
    EXPECT_EQ(revert_identifier("Created revert revision r9"), "r9");
    EXPECT_EQ(revert_identifier("Created revert revision r9 (main)"), "r9 (main)");
    EXPECT_EQ(revert_identifier("Created revert revision "), "");
    EXPECT_EQ(revert_identifier("r10"), "r10");
    EXPECT_EQ(revert_identifier("Created revision r9"), "Created revision r9");
}

// The first line that starts with "Signature" after leading blanks, followed by at most one space
// and a colon, wins and gives its trimmed value. No such line gives nullopt, while a bare
// "Signature:" gives an empty string.
TEST(VeskParse, HeadSignature) {
    EXPECT_EQ(head_signature("Signature : abc\nDate: x"), "abc");
    EXPECT_EQ(head_signature("header\n   Signature:  def  \nSignature: later"), "def");
    EXPECT_EQ(head_signature("Signature:"), "");
    // The label is matched with its case, so "signature:" does not count.
    EXPECT_EQ(head_signature("Revision: 3\nsignature: lower"), std::nullopt);
    EXPECT_EQ(head_signature("Signature  : two spaces"), std::nullopt);
}

// Entries are compared field by field in the order id, parent, author, message, timestamp, and
// parent stays empty in every case. "Creator" fills the author and "Date" the timestamp, and
// indented message lines are trimmed and joined with line feeds.
TEST(VeskParse, LogEntries) {
    struct Case {
        const char* name;
        const char* output;
        std::vector<CommitInfo> expected;
    };
    // The first case yields two entries in output order, each message stopping at its blank line.
    // In the id-less case, the entry opened by "Signature:" with nothing after it is dropped, and
    // its creator, date and message end up on "b".
    const std::vector<Case> cases = {
        {"two padded entries with two-line messages",
         "Signature : s2\nRevision  : 2\nBranch    : main\nCreator   : bob\nDate      : 2024-01-02T03:04:05Z\n"
         "    second\n    more text\n\n"
         "Signature : s1\nRevision  : 1\nBranch    : main\nCreator   : alice\nDate      : 2024-01-01\n"
         "    first\n    line two\n\nCommit succeeded",
         {{"s2", std::nullopt, "bob", "second\nmore text", "2024-01-02T03:04:05Z"},
          {"s1", std::nullopt, "alice", "first\nline two", "2024-01-01"}}},
        {"short labels; Commit succeeded ends a message",
         "Signature: a\nCreator: c\nDate: d\nline\nCommit succeeded\nafter",
         {{"a", std::nullopt, "c", "line", "d"}}},
        {"an empty line ends the message", "Signature: a\nDate: d\nm1\n\nm2", {{"a", std::nullopt, "", "m1", "d"}}},
        {"date keeps the text after the first colon", "Signature: a\nDate:  12:30:00 ", {{"a", std::nullopt, "", "", "12:30:00"}}},
        {"committer, revision and branch lines end a message",
         "Signature: a\nDate: d\nm\nCommitter: x\nn", {{"a", std::nullopt, "", "m", "d"}}},
        {"lines before the first signature fill the first entry",
         "Creator: early\nDate: d0\nSignature: a\nm", {{"a", std::nullopt, "early", "", "d0"}}},
        {"an entry without an id is dropped and its texts carry over",
         "Signature:\nCreator: ghost\nDate: dg\nmsg\nSignature: b\nm2",
         {{"b", std::nullopt, "ghost", "msg", "dg"}}},
        {"white space only", " \n\t\n", {}},
        {"a later date replaces an earlier one", "Signature: a\nDate: one\nDate: two", {{"a", std::nullopt, "", "", "two"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log_entries(c.output), c.expected);
    }
}

// Only lines between a header starting with "Local branches" and one starting with "Remote
// branches" count, and blank ones are skipped. A later "Local branches" header opens the section
// again.
TEST(VeskParse, BranchNames) {
    using V = std::vector<std::string>;
    EXPECT_EQ(branch_names("Local branches:\n* main\n  feature\nRemote branches:\n  origin/main"), (V{"main", "feature"}));
    EXPECT_EQ(branch_names(""), V{});
    // One leading "* " marker is removed, so "*  spaced" keeps a space as " spaced", while
    // "*tight" has no marker and stays whole. "main" before the header and "r" after the remote
    // header are left out.
    EXPECT_EQ(branch_names("main\nLocal branches (2)\n\n*  spaced\n*tight\nRemote branches\nr\nLocal branches\nagain"),
              (V{" spaced", "*tight", "again"}));
}

// Empty output and "null" give no metadata. A JSON object maps each non-null field to its compact
// JSON text, with strings unquoted, and any other JSON value gives an empty map. Everything else
// is read as key and value lines.
TEST(VeskParse, FileMetadata) {
    using M = FileMetadata;
    struct Case {
        const char* name;
        const char* output;
        std::optional<M> expected;
    };
    // An "=" in a line is the separator even when a colon comes first, so "url: x=y" gives the key
    // "url: x". Keys and values are trimmed, and lines with no separator or an empty key are
    // skipped. "{\"a\":1} trailing" is not valid JSON, so it is read as a line with no "=" and
    // split at its first colon.
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt},
        {"null", "null", std::nullopt},
        {"JSON object", R"({"a":1,"b":null,"c":[1,2],"d":true,"e":"t","f":{"x":[]},"g":-2.5})",
         M{{"a", "1"}, {"c", "[1,2]"}, {"d", "true"}, {"e", "t"}, {"f", "{\"x\":[]}"}, {"g", "-2.5"}}},
        {"JSON array", "[1,2]", M{}},
        {"JSON string", "\"k = v\"", M{}},
        {"JSON number", "5", M{}},
        {"lines: equals sign before colon", "k = v\nurl: x=y", M{{"k", "v"}, {"url: x", "y"}}},
        {"lines: colon, empty values, skipped lines", "a: b:c\nnothing here\n = no key\nempty=\n\n  sp  :  v w  ",
         M{{"a", "b:c"}, {"empty", ""}, {"sp", "v w"}}},
        {"lines: a later key wins", "k=1\nk=2", M{{"k", "2"}}},
        {"lines: nothing usable", "just words", M{}},
        {"not JSON after all", "{\"a\":1} trailing", M{{"{\"a\"", "1} trailing"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = file_metadata(c.output);
        // Every case here parses, so the error side must never appear.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, c.expected);
    }
}

// Keys always come out as id, parent, author, message, timestamp with no spaces between them. An
// absent parent is written as null, and quotes and line feeds are escaped.
TEST(CommitInfoJson, KeysInOrderParentNullAndEscapes) {
    CommitInfo a{"s1", std::nullopt, "", "two\nlines \"q\"", "2024"};
    // Non-ASCII text such as "é" passes through as its UTF-8 bytes.
    CommitInfo b{"s2", std::string("s1"), "bob/é", "m", "t"};
    EXPECT_EQ(commit_info_json(a),
              R"({"id":"s1","parent":null,"author":"","message":"two\nlines \"q\"","timestamp":"2024"})");
    EXPECT_EQ(commit_infos_json({}), "[]");
    // The array form joins the single-entry forms with commas inside brackets, and an empty list
    // gives "[]".
    std::string both = "[";
    both += commit_info_json(a);
    both += R"(,{"id":"s2","parent":"s1","author":"bob/é","message":"m","timestamp":"t"}])";
    EXPECT_EQ(commit_infos_json({a, b}), both);
}

}  // namespace
}  // namespace kiv::repo
