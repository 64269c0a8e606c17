#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/os/runtime_context.hpp"
#include "core/repo/server_hook.hpp"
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

// The hook starts the server only inside a runtime context with KIV_DIR set, and takes KIV_DIR as given.
TEST_F(HookTest, RunsTheManagerOnlyInsideARuntimeContext) {
    struct Case {
        std::string name;
        bool in_context;
        std::optional<std::string> kiv_dir;  // none: unset
        std::optional<std::string> used;     // the kiv directory the manager worked in, if it ran
    };
    const Case cases[] = {
        {"outside a runtime context", false, kiv_dir_, std::nullopt},
        {"inside, KIV_DIR unset", true, std::nullopt, std::nullopt},
        {"inside, KIV_DIR set", true, kiv_dir_, kiv_dir_},
        // No "~" expansion: a directory literally named so, under the current directory.
        {"inside, KIV_DIR with a tilde", true, "~/kiv", root_ + "/~/kiv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(kiv_dir_);
        std::filesystem::remove_all(root_ + "/~");
        write_text(config_dir(kiv_dir_) + "/local.toml", "");
        write_text(config_dir(root_ + "/~/kiv") + "/local.toml", "");
        if (c.kiv_dir) set_env("KIV_DIR", *c.kiv_dir);
        else unset_env("KIV_DIR");
        {
            std::optional<kiv::os::RuntimeContextGuard> context;
            if (c.in_context) context.emplace();
            kiv::repo::start_server_if_in_runtime();
        }
        for (const std::string& dir : {kiv_dir_, root_ + "/~/kiv"}) {
            // A start that was tried truncated the log; its lock is gone again either way.
            EXPECT_EQ(std::filesystem::exists(log_path(dir)), c.used == dir) << dir;
            EXPECT_FALSE(std::filesystem::exists(lock_path(dir))) << dir;
        }
        EXPECT_TRUE(std::filesystem::is_empty(root_ + "/home"));
    }
}
