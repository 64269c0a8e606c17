// The media store's core: error texts, the .gitignore rule, store paths, staged writes, the runtime and
// the S3 client's helpers. Module-level behaviour (settings, ingestion, S3 over the wire) is tested from
// Python, one process per configuration.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/model/blake3.hpp"
#include "core/os/fs.hpp"
#include "core/storage/engine.hpp"
#include "core/storage/local_store.hpp"
#include "core/storage/runtime.hpp"
#include "core/storage/s3/settings.hpp"
#include "core/text/events.hpp"
#include "tests/core/tree_support.hpp"

namespace fs = std::filesystem;
using namespace kiv::storage;

namespace {

// Sets environment variables for the lifetime of the guard and restores them afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "kiv-storage-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

Bytes bytes_of(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

StorageEngine local_engine(const fs::path& base) {
    ScopedEnv env{{"KIV_STORAGE_BACKEND", std::nullopt}, {"KIV_DIR", base.string()}};
    auto engine = StorageEngine::from_env();
    EXPECT_TRUE(engine.has_value()) << engine.error().message();
    return std::move(*engine);
}

StorageEngine s3_engine(std::optional<std::string> secret = std::nullopt) {
    ScopedEnv env{{"KIV_STORAGE_BACKEND", "s3"}, {"KIV_S3_BUCKET", "media"},
                  {"AWS_ENDPOINT_URL_S3", std::nullopt}, {"AWS_ENDPOINT_URL", "http://127.0.0.1:9"},
                  {"AWS_ACCESS_KEY_ID", secret ? std::optional<std::string>("AKID") : std::nullopt},
                  {"AWS_SECRET_ACCESS_KEY", secret}, {"AWS_SESSION_TOKEN", std::nullopt}};
    auto engine = StorageEngine::from_env();
    EXPECT_TRUE(engine.has_value()) << engine.error().message();
    return std::move(*engine);
}

TEST(StorageError, MessagesFillTheirTemplates) {
    struct Case {
        StorageError error;
        const char* message;
    } cases[] = {
        {StorageError::init("boom"), "storage initialisation failed: boom"},
        {StorageError::io(kiv::os::IoError::from_errno(ENOENT)), "I/O error: No such file or directory (os error 2)"},
        {StorageError::object_store({"HEAD x failed"}), "object store error: HEAD x failed"},
        {StorageError::invalid_hash("zz"), "invalid content hash: zz"},
        {StorageError::missing_env("KIV_S3_BUCKET"), "required environment variable `KIV_S3_BUCKET` is not set"},
        {StorageError::invalid_path("p"), "invalid storage path: p"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(Gitignore, ExistingEntriesAndRewrites) {
    const std::string entry = ".kiv-assets/\n";
    struct Case {
        std::optional<std::string> before;  // none: no file yet
        std::string after;
    } cases[] = {
        {std::nullopt, entry},
        {".kiv-assets/\n", ".kiv-assets/\n"},
        {"build/\n  .kiv-assets \t\n", "build/\n  .kiv-assets \t\n"},
        {".kiv-assets//", ".kiv-assets//"},
        {"x\r\n.kiv-assets\r\n", "x\r\n.kiv-assets\r\n"},
        {"\xe2\x80\x83.kiv-assets/\xe2\x80\x83", "\xe2\x80\x83.kiv-assets/\xe2\x80\x83"},  // Unicode spaces trimmed
        {"*.log", "*.log\n" + entry},
        {"*.log\n", "*.log\n\n" + entry},
        {"", "\n" + entry},
        {"/.kiv-assets/\n", "/.kiv-assets/\n\n" + entry},
        {".kiv-assets/*\n", ".kiv-assets/*\n\n" + entry},
        {".kiv-assets/ /\n", ".kiv-assets/ /\n\n" + entry},
        {"# .kiv-assets/\n", "# .kiv-assets/\n\n" + entry},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path p = dir.path() / ".gitignore";
        if (c.before) write(p, *c.before);
        auto r = StorageEngine::ensure_gitignore(dir.path().string());
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(read(p), c.after) << (c.before ? *c.before : "(none)");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".gitignore"});  // no temporary file left
    }
}

TEST(Gitignore, RewriteKeepsALinkAndItsTarget) {
    TempDir dir;
    write(dir.path() / "real-ignore", "*.tmp");
    fs::create_symlink("real-ignore", dir.path() / ".gitignore");
    ASSERT_TRUE(StorageEngine::ensure_gitignore(dir.path().string()).has_value());
    EXPECT_TRUE(fs::is_symlink(dir.path() / ".gitignore"));
    EXPECT_EQ(read(dir.path() / "real-ignore"), "*.tmp\n.kiv-assets/\n");
}

TEST(StorePath, LocalAndS3KeysAndRefusals) {
    TempDir dir;
    const StorageEngine local = local_engine(dir.path());
    const StorageEngine s3 = s3_engine();
    const std::string assets = dir.path().string() + "/.kiv-assets/";
    struct Case {
        std::string key;
        const char* problem;  // nullptr: accepted by both
        bool local_only;
    } cases[] = {
        {"abc.png", nullptr, false},
        {"abc.png/thumb", nullptr, false},
        {"abc.", nullptr, false},
        {"abc.../x", nullptr, false},
        {"abc..\\..\\x", nullptr, false},
        {"abc.png/../x", "the path segment '..' is not allowed", false},
        {"abc.png/./x", "the path segment '.' is not allowed", false},
        {"abc.png/..", "the path segment '..' is not allowed", false},
        {std::string("abc.p\0g", 7), "the path contains a NUL byte", false},
        {"abc.png/", "the file name is empty", true},
    };
    for (const auto& c : cases) {
        auto l = local.build_store_path(c.key);
        auto s = s3.build_store_path(c.key);
        if (c.problem == nullptr) {
            ASSERT_TRUE(l.has_value()) << c.key;
            EXPECT_EQ(*l, assets + c.key);
        } else {
            ASSERT_FALSE(l.has_value()) << c.key;
            EXPECT_EQ(l.error().message(),
                      "invalid storage path: cannot convert '" + assets + c.key + "' to store path: " + c.problem);
        }
        if (c.problem == nullptr || c.local_only) {
            ASSERT_TRUE(s.has_value()) << c.key;
            EXPECT_EQ(*s, ".kiv-assets/" + c.key);
        } else {
            ASSERT_FALSE(s.has_value()) << c.key;
            EXPECT_EQ(s.error().message(), "invalid storage path: cannot convert '.kiv-assets/" + c.key +
                                               "' to store path: " + c.problem);
        }
    }
}

TEST(LocalIngest, WithAndWithoutRuntimeAndLookupFailures) {
    TempDir dir;
    const StorageEngine engine = local_engine(dir.path());
    auto runtime = Runtime::create(2);
    ASSERT_TRUE(runtime.has_value());
    const std::string big(3 << 20, 'b');
    for (Runtime* rt : {static_cast<Runtime*>(nullptr), runtime->get()}) {
        for (const std::string& data : {std::string("small"), big}) {
            const std::string hex = kiv::model::blake3_hex(data);
            const std::string format = rt ? "with" : "without";
            auto hash = engine.ingest_media(bytes_of(data), format, rt);
            ASSERT_TRUE(hash.has_value()) << hash.error().message();
            EXPECT_EQ(*hash, "blake3:" + hex);
            EXPECT_EQ(read(dir.path() / ".kiv-assets" / (hex + "." + format)), data);
        }
    }
    EXPECT_EQ(names_in(dir.path() / ".kiv-assets").size(), 4u);

    // A name too long for the file system: the look-up fails, which is not "absent".
    auto r = engine.ingest_media(bytes_of("x"), std::string(300, 'f'), runtime->get());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), StorageErrorKind::ObjectStore);
    EXPECT_NE(r.error().message().find("failed to read the metadata of '"), std::string::npos);
    EXPECT_NE(r.error().message().find("File name too long (os error 36)"), std::string::npos);

    // A directory where the object belongs is no object, and writing over it fails, staged or not; no
    // temporary file stays behind.
    for (const std::string& data : {std::string("dir"), std::string(2 << 20, 'd')}) {
        const std::string name = kiv::model::blake3_hex(data) + ".png";
        fs::create_directories(dir.path() / ".kiv-assets" / name / "inner");
        auto d = engine.ingest_media(bytes_of(data), "png", runtime->get());
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(d.error().message().find("object store error: failed to write '"), 0u) << d.error().message();
    }
    for (const auto& name : names_in(dir.path() / ".kiv-assets")) EXPECT_EQ(name.find(".ingest"), std::string::npos);
}

// Only a regular file reached beneath the store holds an object. Anything else under the object's name
// (a FIFO, a socket, a link to a device or out of the store) is replaced by the write, so the hash returned
// always names stored bytes; a regular file already there is kept, linked from inside the store or not.
TEST(LocalIngest, OnlyARegularFileCountsAsStored) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const StorageEngine engine = local_engine(dir.path() / "kiv");
    const fs::path assets = dir.path() / "kiv" / ".kiv-assets";
    fs::create_directories(assets / "shared");
    auto socket_at = [](const fs::path& p) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0) ::close(fd);
        return bound;
    };
    struct Case {
        const char* what;
        std::function<bool(const fs::path&)> plant;  // puts something under the object's name
        bool kept;                                   // the entry stays as planted
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, false},
        {"a socket", socket_at, false},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); return true; }, false},
        {"a link out of the store",
         [&](const fs::path& p) {
             write(out / "object", "outside");
             fs::create_symlink(out / "object", p);
             return true;
         },
         false},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(assets / "none", p); return true; }, false},
        {"a regular file", [](const fs::path& p) { write(p, "already there"); return true; }, true},
        {"a link to a regular file of the store",
         [&](const fs::path& p) {
             write(assets / "shared" / "object", "already there");
             fs::create_symlink("shared/object", p);
             return true;
         },
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = "payload " + std::to_string(n++);
        const fs::path object = assets / (kiv::model::blake3_hex(data) + ".bin");
        ASSERT_TRUE(c.plant(object));
        const auto outside = kiv::test::snapshot(out);
        auto hash = engine.ingest_media(bytes_of(data), "bin", nullptr);
        ASSERT_TRUE(hash.has_value()) << hash.error().message();
        EXPECT_EQ(*hash, "blake3:" + kiv::model::blake3_hex(data));
        if (c.kept) {
            EXPECT_EQ(read(object), "already there");
        } else {
            // Judged before reading: a device under the name would never end.
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(object)));
            EXPECT_EQ(read(object), data);
        }
        EXPECT_EQ(kiv::test::snapshot(out), outside);
    }
}

// A file where an object's directory, or the store's own, belongs: the look-up finds no object (the path
// cannot exist: no store yet), so the failure is the write's, not the look-up's.
TEST(LocalIngest, AFileWhereADirectoryBelongsFailsThePut) {
    TempDir dir;
    const std::string data = "thumbnail";
    const fs::path object_dir = dir.path() / "kiv" / ".kiv-assets" / (kiv::model::blake3_hex(data) + ".d");
    const std::string assets = (dir.path() / "kiv" / ".kiv-assets").string();
    const std::string failed = "object store error: failed to create directory '" + object_dir.string() + "': ";
    struct Case {
        const char* what;
        fs::path file;  // planted where a directory belongs
        std::string message;
    };
    const Case cases[] = {
        {"the object's directory", object_dir, failed + "File exists (os error 17)"},
        {"the store's directory", dir.path() / "kiv", failed + assets + ": Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "kiv");
        const StorageEngine engine = local_engine(dir.path() / "kiv");
        // Planted once the engine is made: the store's own directory can only go after that.
        fs::remove_all(c.file);
        write(c.file, "a file");
        std::vector<std::string> seen;
        kiv::text::set_event_sink([&](const kiv::text::Event& e) { seen.push_back(e.message); });
        auto r = engine.ingest_media(bytes_of(data), "d/x", nullptr);
        kiv::text::set_event_sink({});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_NE(std::find(seen.begin(), seen.end(), "asset not found via HEAD, proceeding with PUT"), seen.end());
        EXPECT_NE(std::find(seen.begin(), seen.end(), "PUT failed during media ingestion"), seen.end());
    }
}

// Links planted in the store never take a write out of it; links that stay inside are followed.
TEST(LocalStoreLinks, WritesStayBeneathTheStoreDirectory) {
    TempDir dir;
    const fs::path base = dir.path() / "kiv";
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    write(out / "ignore", "*.log");
    const StorageEngine engine = local_engine(base);
    auto runtime = Runtime::create(2);
    ASSERT_TRUE(runtime.has_value());
    const fs::path assets = base / ".kiv-assets";
    const auto leaves = kiv::test::leaves_message;

    // A directory of the store linked outside: small and large (staged) payloads alike.
    for (const std::string& data : {std::string("small"), std::string(2 << 20, 's')}) {
        const std::string hex = kiv::model::blake3_hex(data);
        fs::create_symlink(out, assets / (hex + ".d"));
        const auto before = kiv::test::snapshot(out);
        auto r = engine.ingest_media(bytes_of(data), "d/x", runtime->get());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "object store error: failed to create directory '" +
                                           (assets / (hex + ".d")).string() + "': " +
                                           leaves(assets / (hex + ".d"), assets, assets / (hex + ".d")));
        EXPECT_EQ(kiv::test::snapshot(out), before);
    }

    // The same inside the store is followed.
    fs::create_directories(assets / "shared");
    const std::string kept = "kept";
    fs::create_symlink("shared", assets / (kiv::model::blake3_hex(kept) + ".d"));
    ASSERT_TRUE(engine.ingest_media(bytes_of(kept), "d/x", runtime->get()).has_value());
    EXPECT_EQ(read(assets / "shared" / "x"), kept);

    // The assets directory itself may be a link (media kept on another disk): it is the store's root.
    fs::rename(assets, base / "assets-moved");
    fs::create_symlink(out, assets);
    ASSERT_TRUE(engine.ingest_media(bytes_of("elsewhere"), "png", nullptr).has_value());
    EXPECT_EQ(read(out / (kiv::model::blake3_hex("elsewhere") + ".png")), "elsewhere");
    {
        ScopedEnv env{{"KIV_STORAGE_BACKEND", std::nullopt}, {"KIV_DIR", base.string()}};
        EXPECT_TRUE(StorageEngine::from_env().has_value());
    }
    fs::remove(out / (kiv::model::blake3_hex("elsewhere") + ".png"));

    // .gitignore linked outside, to a file there (rewritten) or to none yet (created).
    for (const fs::path& target : {out / "ignore", out / "new-ignore"}) {
        TempDir other;
        fs::create_symlink(target, other.path() / ".gitignore");
        const auto outside = kiv::test::snapshot(out);
        auto g = StorageEngine::ensure_gitignore(other.path().string());
        ASSERT_FALSE(g.has_value());
        const fs::path link = other.path() / ".gitignore";
        EXPECT_EQ(g.error().message(), "I/O error: " + leaves(link, other.path(), link));
        EXPECT_EQ(kiv::test::snapshot(out), outside);
    }
}

TEST(LocalStore, AbandonedStagedWriteLeavesNoFile) {
    TempDir dir;
    auto runtime = Runtime::create(1);
    ASSERT_TRUE(runtime.has_value());
    LocalStore store(dir.path().string());
    const std::string data(16 << 20, 'x');
    for (int i = 0; i < 5; ++i) {
        auto staged = store.stage(**runtime, (dir.path() / "sub" / "sibling").string(), bytes_of(data));
        ASSERT_NE(staged, nullptr);
        if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let the worker begin
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sub"});

    auto staged = store.stage(**runtime, (dir.path() / "sub" / "sibling").string(), bytes_of(data));
    ASSERT_TRUE(staged->finish((dir.path() / "sub" / "final").string()).has_value());
    staged.reset();
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"sub", "sub/final"}));
    EXPECT_EQ(read(dir.path() / "sub" / "final"), data);
}

TEST(Runtime, JobsRunOnceWhoeverTakesThem) {
    auto runtime = Runtime::create(2);
    ASSERT_TRUE(runtime.has_value());
    EXPECT_EQ((*runtime)->worker_count(), 2u);
    std::atomic<int> runs{0};
    std::vector<Runtime::JobHandle> handles;
    for (int i = 0; i < 200; ++i) handles.push_back((*runtime)->spawn([&](const std::atomic<bool>&) { ++runs; }));
    for (auto& h : handles) h.run_or_wait();
    EXPECT_EQ(runs.load(), 200);

    // A cancelled job that no worker began never runs; one that runs sees the flag.
    std::atomic<int> cancelled_runs{0};
    std::atomic<bool> saw_flag{false};
    std::atomic<bool> started{false};
    auto blocker = (*runtime)->spawn([&](const std::atomic<bool>& c) {
        started = true;
        while (!c.load()) std::this_thread::yield();
        saw_flag = true;
    });
    while (!started) std::this_thread::yield();
    blocker.cancel();
    EXPECT_TRUE(saw_flag.load());
    {
        auto one = Runtime::create(1);
        std::atomic<bool> hold{true};
        auto busy = (*one)->spawn([&](const std::atomic<bool>&) {
            while (hold) std::this_thread::yield();
        });
        auto queued = (*one)->spawn([&](const std::atomic<bool>&) { ++cancelled_runs; });
        queued.cancel();
        hold = false;
    }
    EXPECT_EQ(cancelled_runs.load(), 0);
}

TEST(Runtime, EachProcessGetsItsOwn) {
    auto parent = Runtime::process();
    ASSERT_TRUE(parent.has_value());
    EXPECT_EQ(Runtime::process().value(), *parent);  // one per process
    auto job = (*parent)->spawn([](const std::atomic<bool>&) {});
    job.run_or_wait();

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto child = Runtime::process();
        bool ok = child && *child != *parent && (*child)->owner_pid() == ::getpid();
        std::atomic<bool> ran{false};
        if (ok) {
            auto h = (*child)->spawn([&](const std::atomic<bool>&) { ran = true; });
            while (!ran) std::this_thread::yield();  // a worker of the child's own runtime ran it
            h.run_or_wait();
        }
        ::_exit(ok && ran ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Runtime::process().value(), *parent);
}

TEST(S3Settings, EndpointsEncodingAndRedaction) {
    struct EndpointCase {
        std::optional<std::string> endpoint;
        bool allow_http;
        const char* base;  // nullptr: refused
        bool loopback;
    } endpoints[] = {
        {std::nullopt, false, "https://s3.eu-north-1.amazonaws.com", false},
        {"http://127.0.0.1:9000", true, "http://127.0.0.1:9000", true},
        {"http://127.0.0.1:9000", false, nullptr, false},
        {"https://minio.example:9000/base/", false, "https://minio.example:9000/base", false},
        {"HTTPS://user:pw@LocalHost", false, "https://LocalHost", true},
        {"http://[::1]:80", true, "http://[::1]:80", true},
        {"http://127.1.2.3", true, "http://127.1.2.3", true},
        {"http://127.example", true, "http://127.example", false},
        {"ftp://host", true, nullptr, false},
        {"", true, nullptr, false},
    };
    for (const auto& c : endpoints) {
        s3::Settings s;
        s.region = "eu-north-1";
        s.endpoint = c.endpoint;
        s.allow_http = c.allow_http;
        auto e = s3::resolve_endpoint(s);
        if (c.base == nullptr) {
            EXPECT_FALSE(e.has_value()) << c.endpoint.value_or("(none)");
            continue;
        }
        ASSERT_TRUE(e.has_value()) << e.error().text;
        EXPECT_EQ(e->base, c.base);
        EXPECT_EQ(e->loopback, c.loopback) << c.base;
    }

    EXPECT_EQ(s3::percent_encode("a-Z_0.~/ +%é?#", true), "a-Z_0.~/%20%2B%25%C3%A9%3F%23");
    EXPECT_EQ(s3::percent_encode("a/b", false), "a%2Fb");
    EXPECT_EQ(s3::object_url({"http://h:1", true, false}, "my bucket", ".kiv-assets/x y"),
              "http://h:1/my%20bucket/.kiv-assets/x%20y");

    EXPECT_EQ(s3::display_endpoint("https://id:secret@host:9/p@q"), "https://***@host:9/p@q");
    EXPECT_EQ(s3::display_endpoint("http://host/path@x"), "http://host/path@x");

    s3::Credentials creds{"AKID", "s3cr3t", "tok"};
    EXPECT_EQ(s3::redact("a s3cr3t b tok s3cr3ts3cr3t", creds), "a *** b *** ******");
    EXPECT_EQ(s3::redact("tok", std::nullopt), "tok");
}

TEST(S3Settings, RegionAndCredentialsFromTheEnvironment) {
    {
        ScopedEnv env{{"AWS_REGION", ""}, {"AWS_DEFAULT_REGION", "ap-south-1"}, {"AWS_ACCESS_KEY_ID", "id"},
                      {"AWS_SECRET_ACCESS_KEY", "sk"}, {"AWS_SESSION_TOKEN", "tk"}};
        auto s = s3::Settings::from_env();
        EXPECT_EQ(s.region, "ap-south-1");
        ASSERT_TRUE(s.credentials.has_value());
        EXPECT_EQ(s.credentials->session_token, "tk");
    }
    {
        ScopedEnv env{{"AWS_REGION", std::nullopt}, {"AWS_DEFAULT_REGION", std::nullopt},
                      {"AWS_ACCESS_KEY_ID", std::nullopt}, {"AWS_SECRET_ACCESS_KEY", std::nullopt}};
        auto s = s3::Settings::from_env();
        EXPECT_EQ(s.region, "us-east-1");
        EXPECT_FALSE(s.credentials.has_value());
        EXPECT_FALSE(s.credentials_problem.has_value());
    }
}

TEST(S3Ingest, NoSecretInAnyEventOrError) {
    const std::string secret = "VerySecretKeyValue123";
    std::mutex mu;
    std::vector<std::string> seen;
    kiv::text::set_event_sink([&](const kiv::text::Event& e) {
        std::lock_guard lock(mu);
        std::string line = e.message;
        for (const auto& f : e.fields) line.append(" ").append(f.name).append("=").append(f.value);
        seen.push_back(line);
    });
    const StorageEngine engine = s3_engine(secret);  // its endpoint refuses connections
    auto runtime = Runtime::create(1);
    for (const std::string& data : {std::string("x"), std::string(2 << 20, 'y')}) {
        auto r = engine.ingest_media(bytes_of(data), "png", runtime->get());
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message().find("failed after 4 attempts: Couldn't connect to server"), std::string::npos)
            << r.error().message();
        EXPECT_EQ(r.error().message().find(secret), std::string::npos);
    }
    kiv::text::set_event_sink({});
    ASSERT_FALSE(seen.empty());
    bool saw_failure = false;
    for (const auto& line : seen) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        saw_failure |= line.starts_with("HEAD request failed before PUT");
    }
    EXPECT_TRUE(saw_failure);
}

}  // namespace
