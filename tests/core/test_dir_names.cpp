// Reading a directory's names in blocks: every name once, however many reads the directory takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/os/fs.hpp"

namespace fs = std::filesystem;

namespace {

class DirNames : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kiv-names-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `count` files with names long enough that their records fill several 64 KiB reads.
    std::set<std::string> plant(int count) {
        std::set<std::string> names;
        for (int i = 0; i < count; ++i) {
            std::string name = "a-name-long-enough-to-fill-blocks-" + std::to_string(i);
            name.resize(name.size() + static_cast<std::size_t>(i % 9), 'x');  // records of every padding
            std::ofstream(fs::path(dir_) / name).put('\n');
            names.insert(name);
        }
        return names;
    }

    std::string dir_;
};

}  // namespace

TEST_F(DirNames, EveryNameOnceAcrossManyReads) {
    const std::set<std::string> planted = plant(4000);
    std::multiset<std::string> seen;
    ASSERT_TRUE(kiv::os::for_each_name(dir_, [&](std::string_view name) { seen.emplace(name); }).has_value());
    EXPECT_EQ(seen, std::multiset<std::string>(planted.begin(), planted.end()));
}

// As readdir ends it: the names read before the removal, and no error.
TEST_F(DirNames, ADirectoryRemovedWhileReadEndsTheListing) {
    plant(4000);
    std::size_t seen = 0;
    auto read = kiv::os::for_each_name(dir_, [&](std::string_view) {
        if (seen++ == 0) fs::remove_all(dir_);
    });
    EXPECT_TRUE(read.has_value());
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, 4000u);
}
