// Creating the engine from the environment, and the process-wide cell that holds it.
#include "core/storage/engine.hpp"

#include <cerrno>
#include <clocale>
#include <cwctype>
#include <mutex>
#include <optional>
#include <variant>

#include "core/os/beneath.hpp"
#include "core/os/env.hpp"
#include "core/os/fs.hpp"
#include "core/storage/local_store.hpp"
#include "core/storage/s3/client.hpp"
#include "core/text/events.hpp"
#include "core/text/unicode.hpp"

namespace kiv::storage {

using text::Level;

namespace {

// Appended as its own line when missing; names_assets_dir also accepts this exact text.
constexpr std::string_view kGitignoreEntry = ".kiv-assets/";

// Unicode lower case, code point by code point (U+0130 becomes "i" and U+0307, as in full case mapping).
std::string lowercase(std::string_view s) {
    // Made once, on the first call; if newlocale fails it returns zero, and the check below then
    // leaves non-ASCII code points unchanged.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const text::Decoded d = text::decode_one(s);
        s.remove_prefix(d.length);
        char32_t c = d.code_point;
        // Only A to Z change here, so "S3" becomes "s3" without the locale.
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
            continue;
        }
        // towlower_l maps one code point to one, so the two-code-point lower case of U+0130 is
        // written by hand.
        if (c == 0x130) {
            out += "i\u0307";
            continue;
        }
        if (utf8 != static_cast<locale_t>(0)) c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
        text::append_utf8(out, c);
    }
    return out;
}

// KIV_DIR (else "~/.kiv") with a leading "~/" joined to the home directory, made absolute, and canonical
// when it exists.
std::string local_base_dir() {
    std::string dir = os::env_text("KIV_DIR").value_or("~/.kiv");
    if (dir.size() > 1 && dir.starts_with("~/")) {
        auto home = os::env_raw("HOME");
        if (!home) home = os::env_raw("USERPROFILE");
        if (home) dir = os::join(*home, std::string_view(dir).substr(2));
    }
    // A relative directory is joined to the current one; when that cannot be read, it stays
    // relative.
    if (!dir.starts_with('/')) {
        if (auto cwd = os::current_dir()) dir = os::join(*cwd, dir);
    }
    // canonicalize fails when the path does not exist yet, so on a first run the joined path is
    // kept as it is.
    if (auto canonical = os::canonicalize(dir)) dir = std::move(*canonical);
    return dir;
}

// After trimming, ".kiv-assets/" matches at once; otherwise trailing slashes are stripped, so
// ".kiv-assets" and ".kiv-assets//" match, but "/.kiv-assets" does not.
bool names_assets_dir(std::string_view line) {
    line = text::trim_white_space(line);
    if (line == kGitignoreEntry) return true;
    while (!line.empty() && line.back() == '/') line.remove_suffix(1);
    return line == StorageEngine::kAssetsPrefix;
}

}  // namespace

// Any value other than S3 gives "local".
std::string_view to_string(StorageBackend backend) { return backend == StorageBackend::S3 ? "s3" : "local"; }

std::expected<StorageEngine, StorageError> StorageEngine::from_env() {
    // Lower-cased first, so "S3" and "Local" are accepted; the error message shows the lower-cased
    // text.
    const std::string name = lowercase(os::env_text("KIV_STORAGE_BACKEND").value_or("local"));
    if (name == "s3") return init_s3();
    if (name == "local") return init_local();
    return std::unexpected(
        StorageError::init("unknown storage backend '" + name + "'; expected 'local' or 's3'"));
}

std::expected<StorageEngine, StorageError> StorageEngine::init_s3() {
    // The bucket is checked before any other setting is read, so without it initialisation fails
    // with MissingEnv.
    auto bucket = os::env_text("KIV_S3_BUCKET");
    if (!bucket) {
        text::emit(Level::Error, "KIV_S3_BUCKET is required for S3 storage backend");
        return std::unexpected(StorageError::missing_env("KIV_S3_BUCKET"));
    }
    s3::Settings settings = s3::Settings::from_env();
    settings.bucket = *bucket;
    // The S3-specific variable wins over the generic one when both are set.
    auto endpoint = os::env_text("AWS_ENDPOINT_URL_S3");
    if (!endpoint) endpoint = os::env_text("AWS_ENDPOINT_URL");
    if (endpoint) {
        const std::string trimmed(text::trim_white_space(*endpoint));
        // Log fields carry display_endpoint's form, not the raw text.
        const std::string shown = s3::display_endpoint(trimmed);
        if (trimmed.starts_with("http://")) {
            settings.allow_http = true;
            text::emit(Level::Debug, "HTTP endpoint detected, allowing HTTP", {{"endpoint", shown}});
        }
        settings.endpoint = trimmed;
        text::emit(Level::Debug, "configured custom S3 endpoint", {{"endpoint", shown}});
    }
    auto client = s3::Client::build(std::move(settings));
    if (!client) {
        text::emit(Level::Error, "failed to build S3 object store",
                   {{"bucket", *bucket}, {"error", client.error().text}});
        return std::unexpected(StorageError::object_store(std::move(client.error())));
    }
    text::emit(Level::Info, "storage engine initialised (S3)", {{"backend", "s3"}, {"bucket", *bucket}});
    // An S3 engine has an empty base directory.
    return StorageEngine(std::string(), *bucket, StorageBackend::S3, std::move(*client));
}

std::expected<StorageEngine, StorageError> StorageEngine::init_local() {
    std::string base = local_base_dir();
    const std::string assets = os::join(base, kAssetsPrefix);
    // The assets directory is the store's root, made as named (it may be a link to another disk, as a user
    // may keep large media elsewhere); objects are written beneath it.
    auto made = os::RootDir::open_or_create(assets);
    if (!made) {
        const std::string error = made.error().message();
        text::emit(Level::Error, "failed to create assets directory",
                   {{"path", text::decode_lossy(assets)}, {"error", error}});
        return std::unexpected(StorageError::io(made.error()));
    }
    // The .gitignore lives in the base directory, not the assets one; failing to update it fails
    // initialisation even though the assets directory now exists.
    if (auto listed = ensure_gitignore(base); !listed) return std::unexpected(std::move(listed.error()));
    text::emit(Level::Info, "storage engine initialised (local)",
               {{"backend", "local"},
                {"base_dir", text::decode_lossy(base)},
                {"assets_dir", text::decode_lossy(assets)}});
    // The local store is rooted at the assets directory, not the base.
    auto store = std::make_unique<LocalStore>(assets);
    return StorageEngine(std::move(base), std::string(), StorageBackend::Local, std::move(store));
}

std::expected<void, StorageError> StorageEngine::ensure_gitignore(const std::string& base_dir) {
    const std::string path = os::join(base_dir, ".gitignore");
    const std::string shown = text::decode_lossy(path);
    // Logs the failure with the file's path and returns it as an Io error.
    auto fail = [&](const char* what, const os::IoError& e) {
        text::emit(Level::Error, what, {{"path", shown}, {"error", e.message()}});
        return std::unexpected(StorageError::io(e));
    };
    // Read and rewritten by one walk beneath the base directory: a link on the way that leads out is
    // refused, so another file's content never ends up in ours.
    auto tree = os::RootDir::open(base_dir);
    // A base directory that cannot be opened is reported as a read failure.
    if (!tree) return fail("failed to read existing .gitignore", tree.error());
    auto content = os::checked_utf8(tree->read_file(".gitignore"), path);
    // Only an absent file leads to creation; any other read or check failure is returned below.
    if (!content && content.error().means_absent()) {
        if (auto w = tree->write_file_atomic(".gitignore", std::string(kGitignoreEntry) + "\n"); !w)
            return fail("failed to create .gitignore", w.error());
        text::emit(Level::Info, "created .gitignore with .kiv-assets/ entry", {{"path", shown}});
        return {};
    }
    if (!content) return fail("failed to read existing .gitignore", content.error());
    std::string_view rest = *content;
    // Walks the content line by line; a last line without a line feed is still checked, since
    // substr with npos takes the rest. For "a\n.kiv-assets\n" the second line matches.
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        if (names_assets_dir(rest.substr(0, nl))) {
            text::emit(Level::Debug, ".gitignore already contains .kiv-assets/ entry", {{"path", shown}});
            return {};
        }
        // With no line feed left, rest becomes empty and the walk ends.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    // Rewritten whole beside the old file and renamed over it, so a crash never loses the user's patterns.
    if (auto w = tree->write_file_atomic(".gitignore", *content + "\n" + std::string(kGitignoreEntry) + "\n"); !w)
        return fail("failed to append .kiv-assets/ to .gitignore", w.error());
    text::emit(Level::Info, "appended .kiv-assets/ entry to .gitignore", {{"path", shown}});
    return {};
}

// std::call_once makes concurrent first callers wait until the single creation finishes.
std::expected<const StorageEngine*, StorageError> get_engine() {
    // Set once, never cleared, never freed: the engine lives until the process ends.
    static std::variant<std::monostate, StorageEngine, std::string>* cell = nullptr;
    static std::once_flag once;
    // from_env runs only once: a failure is never retried, and environment changes after the first
    // call are ignored.
    std::call_once(once, [] {
        text::emit(Level::Info, "initialising storage engine (lazy)");
        auto created = StorageEngine::from_env();
        if (created) {
            // Allocated and never deleted, so the returned pointer stays valid even while static
            // objects are destroyed.
            cell = new std::variant<std::monostate, StorageEngine, std::string>(std::move(*created));
        } else {
            cell = new std::variant<std::monostate, StorageEngine, std::string>(created.error().message());
        }
    });
    // After call_once the cell holds either the engine or a message, never monostate.
    if (auto* engine = std::get_if<StorageEngine>(cell)) return engine;
    // The stored text is already a full message, so it is prefixed again: a missing bucket gives
    // "storage initialisation failed: required environment variable `KIV_S3_BUCKET` is not set".
    return std::unexpected(StorageError::init(std::get<std::string>(*cell)));
}

}  // namespace kiv::storage
