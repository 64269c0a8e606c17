#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/repo/server_hook.hpp"
#include "core/repo/vcs_vesk.hpp"
#include "test_server_support.hpp"

using namespace kiv_server_test;

namespace {

class HookTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // No server program can be found, so a start that is tried fails at once, before any health check.
        std::filesystem::create_directories(root_ + "/empty-bin");
        set_env("PATH", root_ + "/empty-bin");
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        saved_cwd_ = cwd;
        ASSERT_EQ(::chdir(root_.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0);
        ServerTest::TearDown();
    }

    std::string saved_cwd_;
};

}  // namespace

// Building a backend starts the server only when its caller allows it and KIV_DIR is set, and takes KIV_DIR
// as given.
TEST_F(HookTest, RunsTheManagerOnlyWhenAllowed) {
    using kiv::repo::ServerStart;
    struct Case {
        std::string name;
        ServerStart start;
        std::optional<std::string> kiv_dir;  // none: unset
        std::optional<std::string> used;     // the kiv directory the manager worked in, if it ran
    };
    const Case cases[] = {
        {"not allowed", ServerStart::Never, kiv_dir_, std::nullopt},
        {"allowed, KIV_DIR unset", ServerStart::Allowed, std::nullopt, std::nullopt},
        {"allowed, KIV_DIR set", ServerStart::Allowed, kiv_dir_, kiv_dir_},
        // No "~" expansion: a directory literally named so, under the current directory.
        {"allowed, KIV_DIR with a tilde", ServerStart::Allowed, "~/kiv", root_ + "/~/kiv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(kiv_dir_);
        std::filesystem::remove_all(root_ + "/~");
        write_text(config_dir(kiv_dir_) + "/local.toml", "");
        write_text(config_dir(root_ + "/~/kiv") + "/local.toml", "");
        if (c.kiv_dir) set_env("KIV_DIR", *c.kiv_dir);
        else unset_env("KIV_DIR");
        (void)kiv::repo::VeskBackend::from_env(c.start);
        for (const std::string& dir : {kiv_dir_, root_ + "/~/kiv"}) {
            // A start that was tried truncated the log; its lock is gone again either way.
            EXPECT_EQ(std::filesystem::exists(log_path(dir)), c.used == dir) << dir;
            EXPECT_FALSE(std::filesystem::exists(lock_path(dir))) << dir;
        }
        EXPECT_TRUE(std::filesystem::is_empty(root_ + "/home"));
    }
}
