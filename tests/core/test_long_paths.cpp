// Manifest paths as long as entity ids make them. The write walks beneath the root a component at a time, so
// it makes paths of PATH_MAX bytes (4096, the most the system takes whole) and more; every other call on an
// entity reaches its files by the same path, on both sides of that limit.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/model/manifest.hpp"
#include "core/repo/repository.hpp"

namespace kiv::repo {
namespace {

namespace fs = std::filesystem;
using model::EntityType;
using model::Manifest;

class LongPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kiv-long-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        sandbox_ = tmpl;
        root_ = (sandbox_ / "tale").string();
        Repository::init(root_, "tale", nullptr).value();
    }
    void TearDown() override { fs::remove_all(sandbox_); }

    // An id of many directories whose manifest, "<root>/character/<id>.yaml", is `length` bytes long.
    std::string id_for(std::size_t length) const {
        const std::size_t want = length - (root_ + "/character/.yaml").size();
        std::string id;
        while (want - id.size() > 150) id += std::string(99, 'd') + "/";
        return id + std::string(want - id.size(), 'p');
    }

    fs::path sandbox_;
    std::string root_;
};

TEST_F(LongPathsTest, EveryCallOnAnEntityReachesWhatTheWriteMade) {
    const EntityType character = EntityType::try_new("character").value();
    // Below the limit, at it, one past it, and long enough to take several runs of components.
    for (const std::size_t length : {std::size_t{PATH_MAX - 1}, std::size_t{PATH_MAX}, std::size_t{PATH_MAX + 1},
                                     std::size_t{3 * PATH_MAX + 100}}) {
        SCOPED_TRACE(length);
        const Repository repo = Repository::open(root_, nullptr).value();
        const std::string id = id_for(length);
        const std::string path = repo.manifest_path(character, id).value();
        ASSERT_EQ(path.size(), length);

        // Only a written manifest takes an id of many directories (a created one is checked against the schema).
        ASSERT_EQ(repo.write_manifest(Manifest::create("tale", "character", id, "Deep")).value(), path);
        auto read = repo.read_manifest(character, id);
        ASSERT_TRUE(read.has_value()) << read.error().message();
        EXPECT_EQ(read->name, "Deep");
        Manifest changed = repo.read_manifest_beneath(character, id).value();
        changed.name = "Deeper";
        ASSERT_EQ(repo.write_manifest(changed).value(), path);
        EXPECT_EQ(repo.read_manifest(character, id).value().name, "Deeper");

        auto deleted = repo.delete_entity(character, id, "ann");
        ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
        EXPECT_FALSE(repo.read_manifest(character, id).has_value());
        auto gone = repo.delete_entity(character, id, "ann");
        ASSERT_FALSE(gone.has_value());
        EXPECT_EQ(gone.error().message(), "manifest not found: " + path);
    }
}

}  // namespace
}  // namespace kiv::repo
