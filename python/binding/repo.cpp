// Repository and version-control functions: each opens (or initialises) a repository with a new Vesk backend,
// runs one repository operation and hands the result back as compact JSON or plain text.
#include <cstring>
#include <memory>

#include "core/json/writer.hpp"
#include "core/model/manifest.hpp"
#include "core/os/fs.hpp"
#include "core/repo/repository.hpp"
#include "core/repo/vcs_vesk.hpp"
#include "core/text/unicode.hpp"
#include "python/binding/bodies.hpp"

namespace kiv::binding {

using model::Manifest;
using repo::Repository;

namespace {

// The module runs outside any asynchronous runtime, so its backends never start the server.
std::unique_ptr<repo::VcsBackend> new_backend() {
    return std::make_unique<repo::VeskBackend>(repo::VeskBackend::from_env(repo::ServerStart::Never));
}

// base_path joined with repository (an absolute repository replaces the base), opened with its own backend.
std::optional<Repository> open_repo(const Args& a) {
    auto opened = Repository::open(os::join(a.text(0), a.text(1)), new_backend());
    if (!opened) {
        map_error(opened.error());
        return std::nullopt;
    }
    return std::move(*opened);
}

// Paths go back to Python as text, with byte sequences that are not UTF-8 replaced.
PyObject* path_result(std::string_view path) { return text_result(text::decode_lossy(path)); }

PyObject* manifest_result(const Manifest& m) {
    auto text = model::manifest_to_json(m);
    if (!text) return raise_value_error(text.error().message());
    return json_result(*text);
}

// {"success":true} followed by the given members, each a key and a text value.
PyObject* success_result(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    std::string out = "{\"success\":true";
    for (const auto& [key, value] : members) {
        out += ",\"";
        out += key;
        out += "\":";
        json::write_string(out, value);
    }
    out += '}';
    return json_result(out);
}

PyObject* unit_result(const std::expected<void, model::KivError>& r,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    if (!r) return map_error(r.error());
    return success_result(members);
}

PyObject* texts_result(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const std::string& t : texts) {
        if (out.size() > 1) out += ',';
        json::write_string(out, t);
    }
    out += ']';
    return json_result(out);
}

// A listing's buffers (its names, their sort, the JSON text) kept from one call to the next on each thread,
// so a large directory is listed without growing and freeing them every time. A listing of more names than
// kKeptListing gives its buffers back, so a thread never holds more than a couple of megabytes.
struct ListingBuffers {
    text::TextList texts;
    std::string json;
};
constexpr std::size_t kKeptListing = 1 << 14;

// A listing as a JSON array of texts. When every text is ASCII with nothing to escape (the usual case), the
// array is laid out straight into the new str; otherwise it is written into the kept buffer first.
PyObject* listing_result(ListingBuffers& buffers) {
    const text::TextList& texts = buffers.texts;
    const std::size_t n = texts.size();
    if (!json::is_plain_ascii(texts.bytes())) {
        std::string& out = buffers.json;
        out.assign(1, '[');
        for (std::size_t i = 0; i < n; ++i) {
            if (i != 0) out += ',';
            json::write_string(out, texts[i]);
        }
        out += ']';
        return json_result(out);
    }
    // The texts, the brackets, the quotes and the commas.
    const std::size_t size = texts.bytes().size() + (n == 0 ? 2 : 3 * n + 1);
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
    if (str == nullptr) return nullptr;
    char* out = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(str));
    *out++ = '[';
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view t = texts[i];
        if (i != 0) *out++ = ',';
        *out++ = '"';
        std::memcpy(out, t.data(), t.size());
        out += t.size();
        *out++ = '"';
    }
    *out = ']';
    return str;
}

// The converted value of a successful operation, or its error raised as ValueError.
template <class T, class Convert>
PyObject* or_raise(const std::expected<T, model::KivError>& r, Convert convert) {
    if (!r) return map_error(r.error());
    return convert(*r);
}

// The entity type (the third argument) is checked before the repository is opened.
struct TypedRepo {
    model::EntityType type;
    Repository repo;
};

std::optional<TypedRepo> open_typed(const Args& a) {
    auto type = parse_entity_type(a.text(2));
    if (!type) return std::nullopt;
    auto r = open_repo(a);
    if (!r) return std::nullopt;
    return TypedRepo{std::move(*type), std::move(*r)};
}

PyObject* root_result(const Repository& r) {
    std::string out = "{\"root\":";
    json::write_string(out, text::decode_lossy(r.root()));
    out += ",\"repository\":";
    json::write_string(out, r.name());
    out += '}';
    return json_result(out);
}

}  // namespace

PyObject* fn::entity_type_list(const Args& a) {
    auto r = open_repo(a);
    if (!r) return nullptr;
    return or_raise(r->list_entity_types(), [](const std::vector<model::EntityType>& types) {
        std::vector<std::string> names;
        names.reserve(types.size());
        for (const auto& t : types) names.push_back(t.str());
        return texts_result(names);
    });
}

PyObject* fn::repo_init(const Args& a) {
    return or_raise(Repository::init(os::join(a.text(0), a.text(1)), a.text(1), new_backend()), root_result);
}

PyObject* fn::repo_open(const Args& a) {
    auto r = open_repo(a);
    if (!r) return nullptr;
    return root_result(*r);
}

PyObject* fn::repo_create_entity(const Args& a) {
    auto t = open_typed(a);
    if (!t) return nullptr;
    return or_raise(t->repo.create_entity(t->type, a.text(3), a.text(4), a.text(5)), [](const auto& created) {
        auto manifest = model::manifest_to_json(created.manifest);
        if (!manifest) return raise_value_error(manifest.error().message());
        std::string out = "{\"manifest\":" + *manifest + ",\"commit_hash\":";
        json::write_string(out, created.commit_hash);
        out += '}';
        return json_result(out);
    });
}

PyObject* fn::repo_read_manifest(const Args& a) {
    auto t = open_typed(a);
    if (!t) return nullptr;
    return or_raise(t->repo.read_manifest(t->type, a.text(3)), manifest_result);
}

PyObject* fn::repo_read_manifest_at_ref(const Args& a) {
    auto t = open_typed(a);
    if (!t) return nullptr;
    return or_raise(t->repo.read_manifest_at_ref(t->type, a.text(3), a.text(4)), manifest_result);
}

PyObject* fn::repo_write_manifest(const Args& a) {
    // The manifest text is read before the repository is opened.
    auto m = model::manifest_from_json(a.text(2));
    if (!m) return raise_value_error(m.error().message());
    auto r = open_repo(a);
    if (!r) return nullptr;
    return or_raise(r->write_manifest(*m), path_result);
}

PyObject* fn::repo_commit_manifest(const Args& a) {
    auto t = open_typed(a);
    if (!t) return nullptr;
    auto m = t->repo.read_manifest_beneath(t->type, a.text(3));
    if (!m) return map_error(m.error());
    // The changes are read after the manifest, so a missing entity is reported before a malformed text.
    auto changes = model::commit::changes_from_json(a.text(6));
    if (!changes) return raise_value_error(changes.error().message());
    return or_raise(t->repo.commit_manifest(*m, a.text(4), a.text(5), std::move(*changes)),
                    [&](const model::Commit& commit) {
                        std::string out = "{\"commit\":" + commit.to_json() + ",\"version\":";
                        json::write_uint(out, m->version);
                        out += '}';
                        return json_result(out);
                    });
}

PyObject* fn::repo_delete_entity(const Args& a) {
    auto t = open_typed(a);
    if (!t) return nullptr;
    return or_raise(t->repo.delete_entity(t->type, a.text(3), a.text(4)), text_result);
}

PyObject* fn::repo_history(const Args& a) {
    auto t = open_typed(a);
    if (!t) return nullptr;
    return or_raise(t->repo.history(t->type, a.text(3), a.limit(4)), [](const std::vector<repo::CommitInfo>& entries) {
        return json_result(repo::commit_infos_json(entries));
    });
}

PyObject* fn::repo_list_entities(const Args& a) {
    auto t = open_typed(a);
    if (!t) return nullptr;
    // Taken from the thread's spare buffers for the call and handed back after it.
    thread_local ListingBuffers spare;
    ListingBuffers buffers = std::move(spare);
    auto listed = t->repo.list_entities(t->type, buffers.texts);
    PyObject* result = listed ? listing_result(buffers) : map_error(listed.error());
    if (buffers.texts.size() <= kKeptListing) spare = std::move(buffers);
    return result;
}

PyObject* fn::repo_create_branch(const Args& a) {
    auto r = open_repo(a);
    if (!r) return nullptr;
    return unit_result(r->create_branch(a.text(2)), {{"branch", a.text(2)}});
}

PyObject* fn::repo_switch_branch(const Args& a) {
    auto r = open_repo(a);
    if (!r) return nullptr;
    return unit_result(r->switch_branch(a.text(2)), {{"branch", a.text(2)}});
}

PyObject* fn::repo_list_branches(const Args& a) {
    auto r = open_repo(a);
    if (!r) return nullptr;
    return or_raise(r->list_branches(), texts_result);
}

PyObject* fn::repo_head_hash(const Args& a) {
    auto r = open_repo(a);
    if (!r) return nullptr;
    return or_raise(r->head_hash(), text_result);
}

PyObject* fn::repo_revert_commit(const Args& a) {
    auto r = open_repo(a);
    if (!r) return nullptr;
    return or_raise(r->revert_commit(a.text(2), a.text(3)), text_result);
}

PyObject* fn::repo_add_remote(const Args& a) {
    auto r = open_repo(a);
    if (!r) return nullptr;
    return unit_result(r->add_remote(a.text(2), a.text(3)), {{"remote", a.text(2)}, {"url", a.text(3)}});
}

PyObject* fn::repo_remove_remote(const Args& a) {
    auto r = open_repo(a);
    if (!r) return nullptr;
    return unit_result(r->remove_remote(a.text(2)), {{"remote", a.text(2)}});
}

PyObject* fn::repo_list_remotes(const Args& a) {
    auto r = open_repo(a);
    if (!r) return nullptr;
    return or_raise(r->list_remotes(), [](const std::vector<std::pair<std::string, std::string>>& remotes) {
        std::string out = "[";
        for (const auto& [name, url] : remotes) {
            if (out.size() > 1) out += ',';
            out += '[';
            json::write_string(out, name);
            out += ',';
            json::write_string(out, url);
            out += ']';
        }
        out += ']';
        return json_result(out);
    });
}

PyObject* fn::repo_push(const Args& a) {
    auto r = open_repo(a);
    if (!r) return nullptr;
    return unit_result(r->push(a.opt_text(2), a.opt_text(3)), {});
}

PyObject* fn::repo_pull(const Args& a) {
    auto r = open_repo(a);
    if (!r) return nullptr;
    return unit_result(r->pull(a.opt_text(2), a.opt_text(3)), {});
}

PyObject* fn::vesk_clone(const Args& a) {
    return unit_result(repo::VeskBackend::clone_repo(a.text(0), a.text(1)), {{"url", a.text(0)}, {"path", a.text(1)}});
}

}  // namespace kiv::binding
