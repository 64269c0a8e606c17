/*
 * Checks that each KivError factory yields its own ErrorKind and a message that fills its fixed
 * template with the given texts in argument order, and that IoError renders an errno as a
 * description followed by "(os error N)". The first test is table-driven: each row pairs a built
 * error with the kind and exact message expected, and one loop checks both. Other tests show that
 * payload texts are never escaped or reformatted. The last test shows that a path that is not
 * UTF-8 is rendered lossily, whether alone, beside other text or in a not-regular-file error.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/model/error.hpp"
#include "core/os/fs.hpp"

using kiv::model::ErrorKind;
using kiv::model::KivError;
using kiv::os::IoError;

namespace {

// One table row: an error built by a factory, the kind it must report, and its whole expected
// message, which also labels a failing row.
struct MessageCase {
    KivError error;
    ErrorKind kind;
    std::string message;
};

}  // namespace

TEST(KivErrorTest, MessagesFillTheTemplatesInOrder) {
    // Shared tail of every no-backend message; the factory's argument fills only the words after
    // "cannot ", as in "create branch".
    const std::string no_backend_tail =
        ": no version-control backend is configured. Filesystem state is preserved, but history/sync is "
        "unavailable. Configure one with 'kiv backend configure'.";
    // Io appears twice, once built from an errno and once from a text of its own, so the table
    // covers 27 distinct kinds in 28 rows.
    const MessageCase cases[] = {
        {KivError::invalid_uri("x", "why"), ErrorKind::InvalidUri, "invalid KIV URI 'x': why"},
        {KivError::manifest_not_found("t/i.yaml"), ErrorKind::ManifestNotFound, "manifest not found: t/i.yaml"},
        {KivError::manifest_parse("<string>", "bad"), ErrorKind::ManifestParse,
         "manifest parse error for '<string>': bad"},
        {KivError::manifest_validation("a; b"), ErrorKind::ManifestValidation, "manifest validation error: a; b"},
        {KivError::manifest_write("/p", IoError::from_errno(EISDIR)), ErrorKind::ManifestWrite,
         "manifest write error for '/p': Is a directory (os error 21)"},
        {KivError::query_path_not_found("a.b", "kiv://r/t/i"), ErrorKind::QueryPathNotFound,
         "query path not found: 'a.b' in manifest 'kiv://r/t/i'"},
        {KivError::invalid_query_path("a..b"), ErrorKind::InvalidQueryPath, "invalid query path: 'a..b'"},
        {KivError::repository_not_found("/r"), ErrorKind::RepositoryNotFound, "repository not found at '/r'"},
        {KivError::repository_exists("/r"), ErrorKind::RepositoryExists, "repository already exists at '/r'"},
        {KivError::entity_type_not_found("t"), ErrorKind::EntityTypeNotFound, "entity type not found: 't'"},
        {KivError::vcs("boom"), ErrorKind::Vcs, "VCS error: boom"},
        {KivError::ref_not_found("main"), ErrorKind::RefNotFound, "ref not found: 'main'"},
        {KivError::no_vcs_backend("create branch"), ErrorKind::NoVcsBackend,
         "cannot create branch" + no_backend_tail},
        {KivError::vcs_unavailable("down"), ErrorKind::VcsUnavailable, "version-control backend is unavailable: down"},
        {KivError::vcs_operation_failed("push", "no"), ErrorKind::VcsOperationFailed,
         "version-control backend operation failed (push): no"},
        {KivError::hash_mismatch("blake3:aa", "blake3:bb"), ErrorKind::HashMismatch,
         "content hash mismatch: expected blake3:aa, got blake3:bb"},
        {KivError::io(IoError::from_errno(ENOENT)), ErrorKind::Io,
         "I/O error: No such file or directory (os error 2)"},
        {KivError::io(IoError::other("file name contained an unexpected NUL byte")), ErrorKind::Io,
         "I/O error: file name contained an unexpected NUL byte"},
        {KivError::merge_conflict("root.a", "m"), ErrorKind::MergeConflict, "merge conflict at 'root.a': m"},
        {KivError::sdl_parse("m"), ErrorKind::SdlParse, "SDL parse error: m"},
        {KivError::sdl_validation("m"), ErrorKind::SdlValidation, "SDL validation error: m"},
        {KivError::merge_strategy("root.a", "m"), ErrorKind::MergeStrategy, "merge strategy error at 'root.a': m"},
        {KivError::merge_validation("m"), ErrorKind::MergeValidation, "merge validation error: m"},
        {KivError::no_ref_selected(), ErrorKind::NoRefSelected,
         "no branch or commit specified and no default_branch configured. "},
        {KivError::resolve_failed("kiv://r/t/i", "gone"), ErrorKind::ResolveFailed,
         "unable to resolve resource 'kiv://r/t/i': gone"},
        {KivError::permission_denied("m"), ErrorKind::PermissionDenied, "permission denied: m"},
        {KivError::grpc("m"), ErrorKind::Grpc, "gRPC error: m"},
        {KivError::other("just this"), ErrorKind::Other, "just this"},
    };
    for (const auto& c : cases) {
        // Streaming the expected message names the row when only the kind differs.
        EXPECT_EQ(c.error.kind(), c.kind) << c.message;
        // Exact comparison, so trailing spaces and punctuation count; the no_ref_selected row ends
        // in a space.
        EXPECT_EQ(c.error.message(), c.message);
    }
    // Pins the numeric value of Other at 26, so any change to that value fails here.
    EXPECT_EQ(static_cast<int>(ErrorKind::Other), 26);
}

TEST(KivErrorTest, NoRefSelectedIsSixtyFourCharactersEndingInASpace) {
    const std::string m = KivError::no_ref_selected().message();
    // 64 is the full length including the final space, checked separately so the trailing space
    // cannot pass unnoticed.
    EXPECT_EQ(m.size(), 64u);
    EXPECT_EQ(m.back(), ' ');
}

TEST(KivErrorTest, PayloadTextsAreInsertedUnchanged) {
    // The length 11 keeps the embedded NUL and the 'z' after it; built from the literal alone, the
    // string would stop at the NUL. Its quotes, newline, backslash and placeholder-like characters
    // show that no escaping or formatting is applied.
    const std::string odd("q'\"\n\\%s{}\0z", 11);
    EXPECT_EQ(KivError::other(odd).message(), odd);
    // One text fills both slots, and each is inserted unchanged in order.
    EXPECT_EQ(KivError::invalid_uri(odd, odd).message(), "invalid KIV URI '" + odd + "': " + odd);
    EXPECT_EQ(KivError::query_path_not_found(odd, "m").message(),
              "query path not found: '" + odd + "' in manifest 'm'");
}

// The expected numbers are this platform's errno values, for example 2 for ENOENT and 13 for
// EACCES.
TEST(IoErrorTest, MessageShowsDescriptionAndNumber) {
    EXPECT_EQ(IoError::from_errno(ENOENT).message(), "No such file or directory (os error 2)");
    EXPECT_EQ(IoError::from_errno(EACCES).message(), "Permission denied (os error 13)");
    EXPECT_EQ(IoError::from_errno(ENOENT).os_code, ENOENT);
    EXPECT_EQ(IoError::other("bare").message(), "bare");
    // Only errno-built errors carry os_code; a text error leaves the optional empty, so no number
    // is shown.
    EXPECT_FALSE(IoError::other("bare").os_code.has_value());
    // An unknown number still reads as a description with its number.
    EXPECT_EQ(IoError::from_errno(99999).message(), "Unknown error 99999 (os error 99999)");
}

// A path that is not UTF-8 is shown with each bad byte replaced by U+FFFD, so every message is valid text.
TEST(IoErrorTest, APathThatIsNotUtf8IsShownLossily) {
    const std::string path = "/tmp/a\xff" "b";
    const std::string shown = "/tmp/a\xef\xbf\xbd" "b";
    // The path is given as raw bytes; each message built from this error must show it in the lossy
    // form held in shown.
    const IoError denied = IoError::at(path, EACCES);
    struct Case {
        const char* what;
        std::string message;
        std::string expected;
    };
    // The message_beside rows show that the path prefix is dropped only when the other text is the
    // path in its shown form, and kept when that text names any other path.
    const Case cases[] = {
        {"a system error", denied.message(), shown + ": Permission denied (os error 13)"},
        {"a text of our own", IoError::about(path, "stream did not contain valid UTF-8").message(),
         shown + ": stream did not contain valid UTF-8"},
        {"beside a text that names another path", denied.message_beside("/elsewhere"),
         shown + ": Permission denied (os error 13)"},
        {"beside a text that names it as shown", denied.message_beside(shown), "Permission denied (os error 13)"},
        {"not a regular file", kiv::os::not_regular_file(path).message(), shown + " is not a regular file"},
    };
    // Each row's what is streamed so that a failure names the case.
    for (const auto& c : cases) EXPECT_EQ(c.message, c.expected) << c.what;
}
