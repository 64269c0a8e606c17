// The repository with the user's files: links planted in a repository (a clone can carry them) never take
// a write or a removal out of it, links inside it are still followed, and concurrent creations of one
// entity leave exactly one winner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/repo/repository.hpp"
#include "core/repo/vesk_remotes.hpp"
#include "tests/core/tree_support.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::model::EntityType;
using kiv::model::ErrorKind;
using kiv::model::KivError;
using kiv::model::Manifest;
using kiv::repo::Repository;
using kiv::test::plant_file;
using kiv::test::read_bytes;

EntityType type(const std::string& t) { return EntityType::try_new(t).value(); }

template <class T>
std::optional<KivError> err(const std::expected<T, KivError>& r) {
    if (r) return std::nullopt;
    return r.error();
}

// The repository "tale" in the sandbox, beside "out", which holds a manifest of its own.
class RepositoryLinksTest : public kiv::test::LinkSandbox {
protected:
    void SetUp() override {
        LinkSandbox::SetUp();
        root_ = sandbox_ / "tale";
        plant_file(out_ / "piper.yaml", "id: kiv://other/character/piper\nname: Theirs\nentity_type: character\n");
        Repository::init(root_.string(), "tale", nullptr).value();
    }

    Repository open() const { return Repository::open(root_.string(), nullptr).value(); }

    std::string leaves(const std::string& relative, const std::string& link) const {
        return kiv::test::leaves_message(root_ / relative, root_, root_ / link);
    }

    fs::path root_;
};

TEST_F(RepositoryLinksTest, PlantedLinksThatLeadOutAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, fs::path>> links;  // (link below the root, its target)
        std::function<std::optional<KivError>(const Repository&)> call;
        std::string message;
    };
    Manifest piper = Manifest::create("tale", "character", "piper", "Piper");
    piper.version = 3;
    const std::vector<Case> cases = {
        {"a manifest linked outside, written",
         {{"character", ""}, {"character/piper.yaml", out_ / "piper.yaml"}},
         [&](const Repository& r) { return err(r.write_manifest(piper)); },
         "manifest write error for '" + (root_ / "character/piper.yaml").string() + "': " +
             leaves("character/piper.yaml", "character/piper.yaml")},
        {"a manifest linked outside, committed",
         {{"character", ""}, {"character/piper.yaml", out_ / "piper.yaml"}},
         [&](const Repository& r) {
             Manifest m = piper;
             return err(r.commit_manifest(m, "m", "a", {}));
         },
         "manifest write error for '" + (root_ / "character/piper.yaml").string() + "': " +
             leaves("character/piper.yaml", "character/piper.yaml")},
        {"a dangling manifest link, created",
         {{"character", ""}, {"character/wren.yaml", out_ / "wren.yaml"}},
         [&](const Repository& r) { return err(r.create_entity(type("character"), "wren", "Wren", "a")); },
         "entity 'wren' of type 'character' already exists"},
        {"an entity-type directory linked outside, created",
         {{"character", out_}},
         [&](const Repository& r) { return err(r.create_entity(type("character"), "wren", "Wren", "a")); },
         "I/O error: " + leaves("character", "character")},
        {"an entity-type directory linked outside, written",
         {{"character", out_}},
         [&](const Repository& r) { return err(r.write_manifest(piper)); },
         "I/O error: " + leaves("character", "character")},
        {"an entity-type directory linked outside, deleted from",
         {{"character", out_}},
         [&](const Repository& r) { return err(r.delete_entity(type("character"), "piper", "a")); },
         "I/O error: " + leaves("character/piper.yaml", "character")},
        {"an entity-type directory linked to a place not there yet",
         {{"character", out_ / "new"}},
         [&](const Repository& r) { return err(r.create_entity(type("character"), "wren", "Wren", "a")); },
         "I/O error: " + leaves("character", "character")},
        {"a subdirectory of a type linked outside",
         {{"character", ""}, {"character/a", out_}},
         [&](const Repository& r) {
             return err(r.write_manifest(Manifest::create("tale", "character", "a/wren", "Wren")));
         },
         "I/O error: " + leaves("character/a", "character/a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [link, target] : c.links) {
            if (target.empty()) {
                fs::create_directories(root_ / link);
            } else {
                fs::create_symlink(target, root_ / link);
            }
        }
        const auto outside = kiv::test::snapshot(out_);
        auto e = c.call(open());
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->message(), c.message);
        EXPECT_EQ(kiv::test::snapshot(out_), outside);
        fs::remove_all(root_ / c.links.front().first);
    }
}

TEST_F(RepositoryLinksTest, ALinkedRepositoryYamlIsNotRewrittenOutside) {
    // No default branch stored: reading the settings would store one.
    const std::string world = "id: kiv://tale/world/tale\nname: Tale\nentity_type: world\n";
    plant_file(out_ / "world.yaml", world);
    fs::remove(root_ / "repository.yaml");
    fs::create_symlink(out_ / "world.yaml", root_ / "repository.yaml");
    EXPECT_EQ(open().read_resolve_config().default_branch, std::nullopt);
    Manifest m = open().read_manifest(type("world"), "tale").value();
    auto written = open().write_manifest(m);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), "manifest write error for '" + (root_ / "repository.yaml").string() +
                                             "': " + leaves("repository.yaml", "repository.yaml"));
    EXPECT_EQ(read_bytes(out_ / "world.yaml"), world);

    // Initialising over a dangling link to outside writes nothing there.
    const fs::path other = sandbox_ / "other";
    fs::create_directories(other);
    fs::create_symlink(out_ / "new-world.yaml", other / "repository.yaml");
    auto init = Repository::init(other.string(), "other", nullptr);
    ASSERT_FALSE(init.has_value());
    EXPECT_EQ(init.error().kind(), ErrorKind::ManifestWrite);
    EXPECT_FALSE(fs::exists(out_ / "new-world.yaml"));
}

// A read whose content is written back reaches its file as the write does: through a link out of the
// repository it is refused, while a plain read still follows the link.
TEST_F(RepositoryLinksTest, ReadsThatFeedAWriteRefuseALinkOut) {
    fs::create_directories(root_ / "character");
    fs::create_symlink(out_ / "piper.yaml", root_ / "character" / "piper.yaml");
    const Repository repo = open();
    EXPECT_EQ(repo.read_manifest(type("character"), "piper").value().name, "Theirs");
    auto read = repo.read_manifest_beneath(type("character"), "piper");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "I/O error: " + leaves("character/piper.yaml", "character/piper.yaml"));

    fs::remove(root_ / "character" / "piper.yaml");
    kiv::test::plant_file(root_ / "character" / "piper.yaml", "id: kiv://tale/character/piper\nname: Ours\nentity_type: character\n");
    EXPECT_EQ(repo.read_manifest_beneath(type("character"), "piper").value().name, "Ours");
}

namespace {

// Swaps the names `a` and `b` back and forth (both must exist) until stopped, so that a directory and a
// link to elsewhere take each other's place as fast as the system allows.
class Swapper {
public:
    Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
        thread_ = std::thread([this] {
            bool swapped = false;
            while (!stop_ || swapped) {
                if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) != 0) {
                    failed_ = true;
                    return;
                }
                swapped = !swapped;
            }
        });
    }
    // Stops with `a` holding what it held at the start.
    bool stop() {
        stop_ = true;
        thread_.join();
        return !failed_;
    }
    ~Swapper() {
        if (thread_.joinable()) stop();
    }

private:
    fs::path a_, b_;
    std::atomic<bool> stop_{false}, failed_{false};
    std::thread thread_;
};

}  // namespace

// While a directory of the repository and a link to an outside one take each other's place, a
// read-change-write never carries the outside file's content into the repository.
TEST_F(RepositoryLinksTest, SwappedDirectoriesNeverFeedOutsideContentIn) {
    using namespace std::chrono;
    fs::create_directories(root_ / "character");
    plant_file(root_ / "character" / "piper.yaml", "id: kiv://tale/character/piper\nname: Ours\nentity_type: character\n");
    fs::create_symlink(out_, root_ / "swap");
    kiv::test::plant_file(root_ / ".vesk" / "remotes.toml", "origin = \"vesk://ours\"\n");
    kiv::test::plant_file(out_ / "remotes.toml", "secret = \"vesk://theirs\"\n");
    const auto outside = kiv::test::snapshot(out_);
    namespace remotes = kiv::repo::vesk_remotes;
    struct Case {
        const char* what;
        std::string dir;
        std::function<void(const Repository&)> call;
        std::function<bool()> leaked;
    };
    const std::vector<Case> cases = {
        {"a committed manifest", "character",
         [](const Repository& r) {
             auto m = r.read_manifest_beneath(type("character"), "piper");
             if (m) (void)r.commit_manifest(*m, "m", "a", {});
         },
         [&] {
             auto m = Manifest::from_file((root_ / "character" / "piper.yaml").string());
             return !m || m->name != "Ours";
         }},
        {"the remotes", ".vesk",
         [&](const Repository&) { (void)remotes::add(root_.string(), "more", "vesk://more"); },
         [&] {
             for (const auto& [name, url] : remotes::list(root_.string()))
                 if (name == "secret") return true;
             return false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Repository repo = open();
        Swapper swapper(root_ / c.dir, root_ / "swap");
        const auto until = steady_clock::now() + milliseconds(600);
        int calls = 0;
        while (steady_clock::now() < until) {
            c.call(repo);
            ++calls;
        }
        ASSERT_TRUE(swapper.stop());
        EXPECT_GT(calls, 0);
        EXPECT_FALSE(c.leaked());
        EXPECT_EQ(kiv::test::snapshot(out_), outside);
    }
}

TEST_F(RepositoryLinksTest, LinksInsideTheRepositoryAreFollowed) {
    // A manifest linked to another file of the repository updates that file, the link kept.
    fs::create_directories(root_ / "shared");
    fs::create_directories(root_ / "character");
    plant_file(root_ / "shared" / "piper.yaml", "old");
    fs::create_symlink("../shared/piper.yaml", root_ / "character" / "piper.yaml");
    Manifest piper = Manifest::create("tale", "character", "piper", "Piper");
    ASSERT_TRUE(open().write_manifest(piper).has_value());
    EXPECT_TRUE(fs::is_symlink(root_ / "character" / "piper.yaml"));
    EXPECT_EQ(Manifest::from_file((root_ / "shared" / "piper.yaml").string()).value(), piper);

    // A type directory linked to another directory of the repository.
    fs::create_symlink(root_ / "shared", root_ / "prop");
    ASSERT_TRUE(open().create_entity(type("prop"), "lamp", "Lamp", "a").has_value());
    EXPECT_TRUE(fs::exists(root_ / "shared" / "lamp.yaml"));
    ASSERT_TRUE(open().delete_entity(type("prop"), "lamp", "a").has_value());
    EXPECT_FALSE(fs::exists(root_ / "shared" / "lamp.yaml"));
}

TEST_F(RepositoryLinksTest, ARootThatIsALinkWorks) {
    const fs::path link = sandbox_ / "tale-link";
    fs::create_symlink(root_, link);
    Repository repo = Repository::open(link.string(), nullptr).value();
    ASSERT_TRUE(repo.create_entity(type("character"), "wren", "Wren", "a").has_value());
    EXPECT_TRUE(fs::exists(root_ / "character" / "wren.yaml"));
    Manifest wren = repo.read_manifest(type("character"), "wren").value();
    ASSERT_TRUE(repo.commit_manifest(wren, "m", "a", {}).has_value());
    EXPECT_EQ(repo.read_resolve_config().default_branch, "main");
    ASSERT_TRUE(repo.delete_entity(type("character"), "wren", "a").has_value());
    EXPECT_FALSE(fs::exists(root_ / "character" / "wren.yaml"));

    const fs::path fresh = sandbox_ / "fresh-link";
    fs::create_directories(sandbox_ / "fresh");
    fs::create_symlink(sandbox_ / "fresh", fresh);
    ASSERT_TRUE(Repository::init(fresh.string(), "fresh", nullptr).has_value());
    EXPECT_TRUE(fs::is_regular_file(sandbox_ / "fresh" / "repository.yaml"));
}

TEST_F(RepositoryLinksTest, ConcurrentCreationsOfOneEntityHaveOneWinner) {
    constexpr int kThreads = 8;
    constexpr int kIds = 100;
    std::vector<std::atomic<int>> wins(kIds);
    std::atomic<int> other_failures{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Repository repo = open();
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            for (int i = 0; i < kIds; ++i) {
                std::string id = "c";
                id += std::to_string(i);
                std::string by = "By ";
                by += std::to_string(t);
                auto r = repo.create_entity(type("character"), id, by, "a");
                std::string taken = "entity '";
                taken.append(id).append("' of type 'character' already exists");
                if (r) {
                    ++wins[i];
                } else if (r.error().message() != taken) {
                    ++other_failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(other_failures, 0);
    for (int i = 0; i < kIds; ++i) EXPECT_EQ(wins[i], 1) << "c" << i;
    // No temporary file is left beside the manifests.
    EXPECT_EQ(open().list_entities(type("character")).value().size(), static_cast<std::size_t>(kIds));
    for (const auto& e : fs::directory_iterator(root_ / "character"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
