// The command runner through the real process path: the stand-in tool replays scripted outputs and exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/repo/vesk_runner.hpp"
#include "tests/core/vesk_test_support.hpp"

namespace kiv::repo {
namespace {

using test::json_quote;
using test::VeskSandbox;

using V = std::vector<std::string>;
// A command line the scripted tool accepts. The refusal test below shows that dropping or adding
// one word makes the tool answer with code 64 instead of replaying its script.
const V kShow = {"branch", "show", "--non-interactive"};

// One scripted failure: what the tool reports (exit code or signal), what it writes to stderr,
// whether the run gets a working directory, and the exact message the runner must return.
struct FailureCase {
    const char* name;
    int exit;             // ignored when signal is set
    // Non-zero adds a signal field to the scripted entry; the last case shows such a child is
    // reported as code -1.
    int signal;
    std::string stderr_text;
    // False runs with no working directory, which is how the workspace rule's "." form is reached.
    bool with_cwd;
    std::string expected;  // "{cwd}" stands for the working directory's quoted form
};

// The cases trace the order of the rules. Authentication phrases win over "not found" even when
// both appear. The substring rules apply only at exit code 1 and are case-sensitive. Codes 64 and
// 126 count as configuration errors, while 63 and 127 fall to the generic "exited with code" form.
// The path-not-found rule trims the stderr, so "  x.yaml not found" plus a line feed becomes
// "x.yaml not found".
TEST(VeskRunner, FailedRunsGiveTheMessageOfTheFirstMatchingRule) {
    const std::string auth =
        "VCS error: Tessaly Cloud authentication is required; run `kiv auth login` in an interactive terminal and retry";
    const std::vector<FailureCase> cases = {
        {"auth beats not found", 1, 0, "Unauthenticated: token not found", true, auth},
        {"not authenticated", 1, 0, "error: not authenticated", true, auth},
        {"authentication required", 1, 0, "authentication required for x", false, auth},
        {"workspace, with cwd", 1, 0, "error: not a vesk workspace", true, "VCS error: not a vesk workspace at {cwd}"},
        {"initialised workspace, no cwd", 1, 0, "not an initialised vesk workspace", false,
         "VCS error: not a vesk workspace at \".\""},
        {"not found", 1, 0, "  x.yaml not found\n", true, "VCS error: path not found in vesk workspace: x.yaml not found"},
        {"code 1 otherwise", 1, 0, "boom", true, "VCS error: vesk CLI exited with code 1: boom"},
        {"substring rules are for code 1 only", 2, 0, "not authenticated\n", true,
         "VCS error: vesk CLI exited with code 2: not authenticated"},
        {"case-sensitive", 1, 0, "NOT FOUND", true, "VCS error: vesk CLI exited with code 1: NOT FOUND"},
        {"63 is not configuration", 63, 0, "e", true, "VCS error: vesk CLI exited with code 63: e"},
        {"64 is configuration", 64, 0, "usage", true, "VCS error: vesk CLI configuration error (64): usage"},
        {"126 is configuration", 126, 0, "", true, "VCS error: vesk CLI configuration error (126): "},
        {"127 is not", 127, 0, "e", true, "VCS error: vesk CLI exited with code 127: e"},
        {"a signal is -1", 0, 9, "dying", true, "VCS error: vesk CLI exited with code -1: dying"},
    };
    // SCOPED_TRACE tags each failure with the case name, so one bad rule is easy to find among the
    // fourteen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own sandbox, so the script holds exactly the one entry built below.
        VeskSandbox box;
        // The entry is JSON. stdout is always set but must never reach the message. stderr goes
        // through json_quote so quotes and line feeds survive, and exit carries the code.
        std::string entry = "{\"stdout\":\"ignored output\",\"stderr\":" + json_quote(c.stderr_text) +
                            ",\"exit\":" + std::to_string(c.exit);
        if (c.signal) entry += ",\"signal\":" + std::to_string(c.signal);
        box.script({entry + "}"});
        std::optional<std::string> cwd;
        // With the sandbox path, the workspace message quotes that directory. With none, it quotes
        // ".".
        if (c.with_cwd) cwd = box.dir;
        auto r = VeskProcessRunner::run(kShow, cwd);
        ASSERT_FALSE(r.has_value());
        std::string expected = c.expected;
        // Replaces the five-character {cwd} marker with the sandbox path in double quotes, the
        // form the runner writes for a plain path.
        if (auto at = expected.find("{cwd}"); at != std::string::npos)
            expected.replace(at, 5, "\"" + box.dir + "\"");
        EXPECT_EQ(r.error().message(), expected);
        // The messages above carry the "VCS error: " prefix, while vesk_failure_message in the
        // next test returns the bare text.
        EXPECT_EQ(r.error().kind(), model::ErrorKind::Vcs);
    }
}

// The directory is written quoted, with its quotes, backslashes and line feeds escaped. For
// example, /a "b"\c followed by a line feed becomes "/a \"b\"\\c\n".
TEST(VeskRunner, WorkspaceMessageShowsTheDirectoryInDebugForm) {
    EXPECT_EQ(vesk_failure_message(1, "not a vesk workspace", std::string("/w")), "not a vesk workspace at \"/w\"");
    EXPECT_EQ(vesk_failure_message(1, "not a vesk workspace", std::string("/a \"b\"\\c\n")),
              "not a vesk workspace at \"/a \\\"b\\\"\\\\c\\n\"");
}

// Success returns stdout alone; stderr is ignored. Bytes that are not valid UTF-8 are replaced
// rather than refused. Trimming removes Unicode white space at both ends but keeps the inner lines
// and their leading spaces.
TEST(VeskRunner, SuccessfulOutputIsDecodedLossilyAndTrimmedOfUnicodeWhiteSpace) {
    struct Case {
        const char* name;
        std::string entry;
        std::string expected;
    };
    // stdout_hex lets the script emit raw bytes that a JSON string cannot carry. A byte of ff is
    // never valid, and c3 at the end leaves a sequence unfinished, so each becomes one replacement
    // sequence. U+FEFF is not white space, so it stays.
    const std::vector<Case> cases = {
        {"spaces and line feeds", R"({"stdout":"  abc\n\n","stderr":"warning on stderr"})", "abc"},
        {"inner lines kept", R"({"stdout":"\r\n a\n b \n"})", "a\n b"},
        {"invalid UTF-8 replaced", R"({"stdout_hex":"61ff62c3"})", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"Unicode white space", R"({"stdout":"\u3000\u00a0abc\u2029\u0085"})", "abc"},
        {"zero width no-break space is not white space", R"({"stdout":"\ufeffx"})", "\xEF\xBB\xBFx"},
        {"empty", R"({"stdout":""})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VeskSandbox box;
        box.script({c.entry});
        auto r = VeskProcessRunner::run(kShow, box.dir);
        // On failure the runner's message is printed, so a broken script shows why it broke.
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(*r, c.expected);
    }
}

// stdout totals 16 × 262144 = 4,194,304 bytes and stderr gets its own 262144 bytes, both far past
// a usual pipe buffer. A runner that read one stream to its end before the other could stall while
// the child blocks on the full one.
TEST(VeskRunner, LargeOutputOnBothStreamsIsReadCompletely) {
    VeskSandbox box;
    box.script({R"({"stdout":"0123456789abcdef","stderr":"e","repeat":262144})"});
    auto r = VeskProcessRunner::run(kShow, box.dir);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // Only the length is compared: the exact repeated content is not checked.
    EXPECT_EQ(r->size(), 16u * 262144u);
}

// The third argument holds a separator, a variable, quotes and a glob, and the fifth is empty. The
// recorded argv matching args shows none of them was split or expanded, and the empty one was
// kept.
TEST(VeskRunner, ArgumentsReachTheToolUnsplitAndInTheWorkingDirectory) {
    VeskSandbox box;
    const std::vector<std::string> args = {"revision", "commit", "two words; $HOME \"q\" *", "--identity", "",
                                           "--non-interactive"};
    // One entry for each of the two runs below.
    box.script({R"({"stdout":"ok"})", R"({"stdout":"ok"})"});
    // The run succeeds with box.dir/home, so that directory exists. The next run passes no working
    // directory.
    ASSERT_TRUE(VeskProcessRunner::run(args, box.dir + "/home").has_value());
    ASSERT_TRUE(VeskProcessRunner::run(args, std::nullopt).has_value());
    // The tool records each invocation's argv and starting directory, in call order.
    auto calls = box.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, args);
    EXPECT_EQ(calls[0].cwd, box.dir + "/home");
    // Without a working directory the child starts in ours.
    EXPECT_EQ(calls[1].cwd, std::filesystem::current_path().string());
}

// The stand-in refuses any command line the backend never runs, so a wrong word fails loudly.
TEST(VeskRunner, StandInRefusesUnknownCommandLines) {
    // One line is a word short, one is a word long, and two hold words the tool does not accept.
    // Each answer is exit code 64, which the runner reports as a configuration error.
    for (const V& args : {V{"branch", "show"}, V{"branch", "show", "--non-interactive", "x"},
                          V{"sync", "--reset", "--non-interactive"}, V{"history", "-1", "--non-interactive"}}) {
        VeskSandbox box;
        box.script({R"({"stdout":"never replayed"})"});
        auto r = VeskProcessRunner::run(args, box.dir);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().message().starts_with(
            "VCS error: vesk CLI configuration error (64): error: unrecognised command line"))
            << r.error().message();
    }
}

// A child that cannot start is reported with the program as given, even an empty one. The cause is
// written as "text (os error N)", and the message asks whether the program is installed.
TEST(VeskRunner, StartFailuresNameTheProgram) {
    struct Case {
        const char* name;
        std::optional<std::string> program;  // KIVVESK_CLI; absent keeps the stand-in
        std::vector<std::string> args;
        // True points the run at box.dir/gone, which the run reports as missing.
        bool missing_cwd;
        std::string expected_program;
        std::string expected_cause;
    };
    // The scripted tool's path: the program expected in messages when a case does not override
    // KIVVESK_CLI.
    const std::string standin = KIV_TEST_VESK_DIR "/vesk";
    const std::vector<Case> cases = {
        {"missing program", std::string("/nonexistent/vesk"), kShow, false, "/nonexistent/vesk",
         "No such file or directory (os error 2)"},
        {"empty program", std::string(""), kShow, false, "", "No such file or directory (os error 2)"},
        {"missing working directory", std::nullopt, kShow, true, standin, "No such file or directory (os error 2)"},
        {"NUL in an argument", std::nullopt, {"branch", "create", std::string("a\0b", 3), "--non-interactive"}, false,
         standin, "nul byte found in provided data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VeskSandbox box;
        // Only cases with a program override KIVVESK_CLI; the others keep the sandbox's setting.
        // The NUL case fails because an argument holding a NUL byte cannot become a C string for
        // the child.
        if (c.program) box.env.set("KIVVESK_CLI", *c.program);
        test::EventCapture events;
        std::optional<std::string> cwd = c.missing_cwd ? std::optional(box.dir + "/gone") : std::optional(box.dir);
        auto r = VeskProcessRunner::run(c.args, cwd);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "VCS error: failed to execute `" + c.expected_program + "`: " + c.expected_cause +
                                           ". Is `" + c.expected_program + "` installed and on $PATH?");
        // No event is sent and the tool records no call, so each of these failures comes before
        // the tool runs.
        EXPECT_TRUE(events.events.empty());
        EXPECT_TRUE(box.calls().empty());
    }
}

// binary() returns KIVVESK_CLI whenever it is set to valid UTF-8, even the empty string. It falls
// back to "vesk" when the variable is unset or holds invalid bytes.
TEST(VeskRunner, BinaryIsTheVariableWhenItIsTextElseVesk) {
    test::EnvGuard env;
    env.unset("KIVVESK_CLI");
    EXPECT_EQ(VeskProcessRunner::binary(), "vesk");
    env.set("KIVVESK_CLI", "");
    EXPECT_EQ(VeskProcessRunner::binary(), "");
    // A lone \xFF byte is never valid UTF-8, so the variable is passed over.
    env.set("KIVVESK_CLI", "/opt/v\xFF");
    EXPECT_EQ(VeskProcessRunner::binary(), "vesk");
    env.set("KIVVESK_CLI", "tools/vesk");
    EXPECT_EQ(VeskProcessRunner::binary(), "tools/vesk");
}

// A run longer than 5 seconds logs one warning with the command and its duration, even when it
// fails. The 5.3 s sleep with exit 3 still gives the usual code-3 message.
TEST(VeskRunner, SlowRunIsReportedWithDurationAndCommand) {
    VeskSandbox box;
    box.script({R"({"sleep":5.3,"stderr":"late","exit":3})", R"({"stdout":"quick"})"});
    test::EventCapture events;
    auto slow = VeskProcessRunner::run({"branch", "create", "a \"b\"", "--non-interactive"}, box.dir);
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().message(), "VCS error: vesk CLI exited with code 3: late");
    ASSERT_EQ(events.events.size(), 1u);
    const auto& e = events.events[0];
    EXPECT_EQ(e.level, text::Level::Warn);
    EXPECT_EQ(e.message, "vesk command took > 5s — check Vesk server health");
    // The command field is the program path, then the arguments in brackets, each double-quoted
    // with inner quotes escaped; so a "b" becomes "a \"b\"".
    EXPECT_EQ(e.fields.at("command"),
              std::string(KIV_TEST_VESK_DIR "/vesk") + " [\"branch\", \"create\", \"a \\\"b\\\"\", \"--non-interactive\"]");
    // The field holds milliseconds as a decimal string. Only a lower bound is checked, since the
    // sleep alone is 5.3 s.
    EXPECT_GE(std::stoull(e.fields.at("duration_ms")), 5000u);

    // The quick second run adds no event, so the warning depends on how long a run takes.
    ASSERT_TRUE(VeskProcessRunner::run(kShow, box.dir).has_value());
    EXPECT_EQ(events.events.size(), 1u);
}

// Names are dir/kiv-<label>-<pid>-<n>.tmp, and each call advances TEMP_BLOB_COUNTER by one. For
// example, with the counter at 7 the first call gives ...-<pid>-7.tmp and the second
// ...-<pid>-8.tmp.
TEST(VeskTempFiles, PathsFollowTheNameFormatAndNeverRepeat) {
    // The counter is read before any call so the numbers can be predicted. This holds only while
    // nothing else in the process takes a name in between.
    const std::uint64_t next = TEMP_BLOB_COUNTER.load();
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(temp_vesk_output_path("/some/dir", "file-at-ref"),
              "/some/dir/kiv-file-at-ref-" + pid + "-" + std::to_string(next) + ".tmp");
    EXPECT_EQ(temp_vesk_output_path("/some/dir", "provenance-blob"),
              "/some/dir/kiv-provenance-blob-" + pid + "-" + std::to_string(next + 1) + ".tmp");
    // Two calls with the same arguments still differ, because the counter moves between them.
    EXPECT_NE(temp_vesk_output_path("/d", "x"), temp_vesk_output_path("/d", "x"));
}

// create makes a 0700 directory under the sandbox's temporary directory and only names the file
// inside it. When the object ends, the directory is removed with all it holds. The link is removed
// without being followed, so its target outside keeps its content.
TEST(VeskTempFiles, NamedInAPrivateDirectoryThatGoesAwayWithWhatIsInIt) {
    VeskSandbox box;
    test::write_text(box.dir + "/target", "precious");
    std::string dir, path;
    {
        // The inner block bounds f's lifetime, so removal can be checked right after it.
        auto f = TempOutputFile::create("file-at-ref");
        ASSERT_TRUE(f.has_value()) << f.error().message();
        dir = f->dir();
        path = f->path();
        // The sandbox's temporary directory is box.dir/tmp; the next test plants files there
        // directly.
        EXPECT_EQ(os::parent_of(dir), box.dir + "/tmp");
        EXPECT_TRUE(os::file_name(dir).starts_with("kiv-file-at-ref-"));
        EXPECT_EQ(os::parent_of(path), dir);
        struct stat st{};
        // lstat does not follow a link, so a link standing in for the directory would fail
        // S_ISDIR.
        ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Only the owner may read, write or enter it.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_FALSE(os::exists(path));  // named only: the tool creates it
        // What a tool may leave behind: the file, a stray file and a link out of the directory.
        test::write_text(path, "content");
        test::write_text(dir + "/stray", "x");
        ASSERT_EQ(::symlink((box.dir + "/target").c_str(), (dir + "/link").c_str()), 0);
    }
    // Leaving the block removed the directory even though it held a file, a stray file and a link.
    EXPECT_FALSE(os::exists(dir));
    EXPECT_EQ(test::read_text(box.dir + "/target"), "precious");
}

// Files and links planted under the exact names the counter would produce next are left alone. The
// file is placed in a fresh private directory, not at a predicted name in the temporary directory.
TEST(VeskTempFiles, NamesPlantedInTheTemporaryDirectoryAreNeverUsed) {
    VeskSandbox box;
    const std::string pid = std::to_string(::getpid());
    const std::uint64_t next = TEMP_BLOB_COUNTER.load();
    auto name = [&](std::uint64_t n) { return box.dir + "/tmp/kiv-file-at-ref-" + pid + "-" + std::to_string(n) + ".tmp"; };
    test::write_text(name(next), "planted content");
    test::write_text(box.dir + "/target", "precious");
    // The link sits at the second name, next + 1.
    ASSERT_EQ(::symlink((box.dir + "/target").c_str(), name(next + 1).c_str()), 0);

    auto f = TempOutputFile::create("file-at-ref");
    ASSERT_TRUE(f.has_value()) << f.error().message();
    // The file's parent is not the temporary directory itself.
    EXPECT_NE(os::parent_of(f->path()), box.dir + "/tmp");
    EXPECT_EQ(test::read_text(name(next)), "planted content");
    EXPECT_EQ(test::read_text(box.dir + "/target"), "precious");
}

// A relative TMPDIR is joined to the current directory without normalising, so "./home/../tmp"
// keeps its dots. An empty TMPDIR means the current directory itself.
TEST(VeskTempFiles, TheTemporaryDirectoryIsMadeAbsolute) {
    struct Case {
        const char* name;
        std::string tmpdir;
        std::string parent;  // where the private directory must be, relative to the sandbox
    };
    const std::vector<Case> cases = {
        {"relative", "tmp", "/tmp"},
        {"relative with dots", "./home/../tmp", "/./home/../tmp"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VeskSandbox box;
        // The current directory is the sandbox while the guard lives, so relative values resolve
        // against box.dir.
        test::CurrentDirGuard in(box.dir);
        box.env.set("TMPDIR", c.tmpdir);
        auto f = TempOutputFile::create("provenance-blob");
        ASSERT_TRUE(f.has_value()) << f.error().message();
        EXPECT_EQ(os::parent_of(f->dir()), box.dir + c.parent);
        EXPECT_TRUE(os::is_directory(f->dir()));
    }
}

// A TMPDIR that does not exist makes create fail, and the message names the directory and the OS
// cause.
TEST(VeskTempFiles, MissingTemporaryDirectoryIsReported) {
    VeskSandbox box;
    box.env.set("TMPDIR", box.dir + "/gone");
    auto f = TempOutputFile::create("file-at-ref");
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().message(), "VCS error: failed to create a temporary directory in " + box.dir +
                                       "/gone: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv::repo
