// The module kiv_sdk._native: its initialisation and its function table.
//
// Every row below names its body (declared in bodies.hpp, grouped by file): `PyObject* fn::<name>(const
// Args& a)`, reading the converted arguments by position (a.text(0), a.opt_text(3), a.data(0), a.limit(4))
// and returning json_result / text_result / bool_result, or a failure through map_error (one overload per
// error family) / map_storage_error / parse_entity_type (binding.hpp).
// The parameter list of a row is the function's text signature and also its binding: every parameter is a
// text, except `data` (byte data) and `limit` (an unsigned 64-bit count); "=None" makes an optional text;
// an empty list makes a no-argument function.

#include <cxxabi.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "core/mem/huge_pages.hpp"
#include "python/binding/args.hpp"
#include "python/binding/bodies.hpp"

namespace kiv::binding {

namespace {

// One function of the module: its params text is both the displayed text signature and the binding
// rule that parse_signature reads.
struct Row {
    const char* name;
    const char* params;
    Body body;
    const char* docstring;  // after the signature lines; nullptr for none
};


constexpr const char* kUriFormatDoc = "Format a KivUri from components into a kiv:// URI string.";

constexpr const char* kIngestMediaDoc =
    "Ingest raw media bytes into the content-addressed storage engine.\n"
    "\n"
    "This function:\n"
    "1. Releases the interpreter lock before entering the asynchronous runtime, which\n"
    "   prevents deadlocks under multi-threaded web servers.\n"
    "2. Leaves all storage work to the native storage engine: no Python I/O.\n"
    "3. Returns the content hash `blake3:<hex>`.\n"
    "\n"
    "Arguments\n"
    "---------\n"
    "data:\n"
    "    The raw bytes of the media asset (an image, audio, a mesh, ...).\n"
    "format:\n"
    "    The file extension without a leading dot, for example `\"png\"`, `\"jpg\"`,\n"
    "    `\"wav\"` or `\"glb\"`.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "str\n"
    "    The content-addressed hash string `blake3:<hex>`.";

// Registration order is part of the interface: never reorder, insert or remove rows.
constexpr Row kRows[] = {
    {"parse_uri", "uri_str", fn::parse_uri, nullptr},
    {"uri_new", "repository, entity_type, entity_id, fragment=None", fn::uri_new, nullptr},
    {"uri_identity", "uri_str", fn::uri_identity, nullptr},
    {"uri_manifest_path", "uri_str", fn::uri_manifest_path, nullptr},
    {"uri_format", "repository, entity_type, entity_id, fragment=None", fn::uri_format, kUriFormatDoc},
    {"entity_type_parse", "s", fn::entity_type_parse, nullptr},
    {"entity_type_directory_name", "entity_type", fn::entity_type_directory_name, nullptr},
    {"entity_type_list", "base_path, repository", fn::entity_type_list, nullptr},
    {"parse_manifest", "yaml_str", fn::parse_manifest, nullptr},
    {"manifest_new", "repository, entity_type, entity_id, name", fn::manifest_new, nullptr},
    {"manifest_to_yaml", "json_str", fn::manifest_to_yaml, nullptr},
    {"manifest_from_yaml", "yaml_str", fn::manifest_from_yaml, nullptr},
    {"manifest_content_hash", "json_str", fn::manifest_content_hash, nullptr},
    {"manifest_set_property", "json_str, key, value", fn::manifest_set_property, nullptr},
    {"manifest_add_reference", "json_str, key, value", fn::manifest_add_reference, nullptr},
    {"manifest_set_representation", "json_str, key, hash, format, uri=None, tier=None", fn::manifest_set_representation, nullptr},
    {"manifest_bump_version", "json_str", fn::manifest_bump_version, nullptr},
    {"content_hash_from_bytes", "data", fn::content_hash_from_bytes, nullptr},
    {"content_hash_from_string", "s", fn::content_hash_from_string, nullptr},
    {"content_hash_parse", "s", fn::content_hash_parse, nullptr},
    {"content_hash_verify", "hash_str, data", fn::content_hash_verify, nullptr},
    {"content_hash_hex_digest", "hash_str", fn::content_hash_hex_digest, nullptr},
    {"change_set", "path, new_value, old_value=None", fn::change_set, nullptr},
    {"change_delete", "path, old_value", fn::change_delete, nullptr},
    {"change_append", "path, new_value", fn::change_append, nullptr},
    {"commit_new", "author, message, manifest_hash, changes_json, parent=None", fn::commit_new, nullptr},
    {"commit_verify_id", "json_str", fn::commit_verify_id, nullptr},
    {"repo_init", "base_path, repository", fn::repo_init, nullptr},
    {"repo_open", "base_path, repository", fn::repo_open, nullptr},
    {"repo_create_entity", "base_path, repository, entity_type, entity_id, name, author", fn::repo_create_entity,
     nullptr},
    {"repo_read_manifest", "base_path, repository, entity_type, entity_id", fn::repo_read_manifest, nullptr},
    {"repo_read_manifest_at_ref", "base_path, repository, entity_type, entity_id, reference",
     fn::repo_read_manifest_at_ref, nullptr},
    {"repo_write_manifest", "base_path, repository, manifest_json", fn::repo_write_manifest, nullptr},
    {"repo_commit_manifest", "base_path, repository, entity_type, entity_id, message, author, changes_json",
     fn::repo_commit_manifest, nullptr},
    {"repo_delete_entity", "base_path, repository, entity_type, entity_id, author", fn::repo_delete_entity, nullptr},
    {"repo_history", "base_path, repository, entity_type, entity_id, limit", fn::repo_history, nullptr},
    {"repo_list_entities", "base_path, repository, entity_type", fn::repo_list_entities, nullptr},
    {"repo_create_branch", "base_path, repository, name", fn::repo_create_branch, nullptr},
    {"repo_switch_branch", "base_path, repository, name", fn::repo_switch_branch, nullptr},
    {"repo_list_branches", "base_path, repository", fn::repo_list_branches, nullptr},
    {"repo_head_hash", "base_path, repository", fn::repo_head_hash, nullptr},
    {"repo_revert_commit", "base_path, repository, commit_hash, author", fn::repo_revert_commit, nullptr},
    {"repo_add_remote", "base_path, repository, name, url", fn::repo_add_remote, nullptr},
    {"repo_remove_remote", "base_path, repository, name", fn::repo_remove_remote, nullptr},
    {"repo_list_remotes", "base_path, repository", fn::repo_list_remotes, nullptr},
    {"repo_push", "base_path, repository, remote=None, branch=None", fn::repo_push, nullptr},
    {"repo_pull", "base_path, repository, remote=None, branch=None", fn::repo_pull, nullptr},
    {"resolve", "uri_str, repo_base_path", fn::resolve, nullptr},
    {"resolve_with_options", "uri_str, repo_base_path, branch=None, commit=None, path=None", fn::resolve_with_options, nullptr},
    {"resolve_query", "uri_str, repo_base_path, path", fn::resolve_query, nullptr},
    {"list_repositories", "repo_base_path", fn::list_repositories, nullptr},
    {"manifest_schema_json", "", fn::manifest_schema_json, nullptr},
    {"commit_schema_json", "", fn::commit_schema_json, nullptr},
    {"validate_manifest", "json_str", fn::validate_manifest, nullptr},
    {"validate_commit", "json_str", fn::validate_commit, nullptr},
    {"merge_merge", "schema_json, base, current, proposed", fn::merge_merge, nullptr},
    {"merge_diff", "schema_json, base, candidate", fn::merge_diff, nullptr},
    {"storage_config", "", fn::storage_config, nullptr},
    {"ingest_media", "data, format", fn::ingest_media, kIngestMediaDoc},
    {"vesk_clone", "url, dest_path", fn::vesk_clone, nullptr},
    {"version", "", fn::version, nullptr},
};

// Pinning the count makes adding or removing a row a compile error, which backs up the rule
// against changing the table.
constexpr std::size_t kRowCount = std::size(kRows);
static_assert(kRowCount == 61);

// Built once, at the first import, and kept for the life of the process (the functions point into them).
std::array<Signature, kRowCount> g_signatures;
// Each entry holds "name(params)\n--\n\n" followed by the docstring, for example
// "parse_uri(uri_str)\n--\n\n", the form from which CPython takes __text_signature__. g_defs keeps
// c_str() pointers into these strings, so they must never be reassigned after build_defs.
std::array<std::string, kRowCount> g_docs;
std::array<PyMethodDef, kRowCount> g_defs;

// Catches everything a body throws, so no C++ exception crosses into the interpreter's C frames.
PyObject* run_body(std::size_t row, const Args& args) {
    const Body body = kRows[row].body;
    // Large buffers freed during the call serve its later requests, and go back to the kernel when it returns.
    const mem::HugeCall call;
    // The core does not throw across its API; anything that still escapes stops here, not in the process.
    try {
        PyObject* result = body(args);
        // Bodies must return a new reference, or nullptr with an exception set; a null with
        // nothing set becomes the internal error instead of an interpreter-level failure.
        if (result == nullptr && !PyErr_Occurred()) {
            return raise_internal(std::string(kRows[row].name) + " returned no result and set no exception");
        }
        return result;
    } catch (const std::bad_alloc&) {
        // PyErr_NoMemory sets MemoryError and returns nullptr, which is the body's failure result.
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        return raise_internal(e.what());
    } catch (const abi::__forced_unwind&) {
        throw;  // a thread ended at interpreter exit (without the lock) must unwind, never raise
    } catch (...) {
        return raise_internal("unknown internal failure");
    }
}

// Covers allocation or library exceptions thrown while binding; run_body already handles those
// thrown by the body.
PyObject* call_row(std::size_t row, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    try {
        std::optional<Args> bound = bind_arguments(g_signatures[row], args, nargs, kwnames);
        if (!bound) return nullptr;
        return run_body(row, *bound);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        return raise_internal(e.what());
    }
}

// One instantiation per row, so each PyMethodDef's function pointer carries its row index as a
// template argument, with the METH_FASTCALL | METH_KEYWORDS signature.
template <std::size_t I>
PyObject* fast_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_row(I, args, nargs, kwnames);
}

// Used for rows with an empty parameter list under METH_NOARGS; the interpreter rejects calls that
// pass arguments before reaching here.
template <std::size_t I>
PyObject* noargs_entry(PyObject*, PyObject*) {
    return call_row(I, nullptr, 0, nullptr);
}

// The comma fold runs once per row in index order. The signature is parsed before the def is made,
// because an empty parameter list chooses METH_NOARGS (as for version or storage_config).
template <std::size_t... I>
void build_defs(std::index_sequence<I...>) {
    ((g_signatures[I] = parse_signature(kRows[I].name, kRows[I].params),
      g_docs[I] = std::string(kRows[I].name) + "(" + kRows[I].params + ")\n--\n\n" +
                  (kRows[I].docstring ? kRows[I].docstring : ""),
      g_defs[I] = g_signatures[I].params.empty()
                      ? PyMethodDef{kRows[I].name, reinterpret_cast<PyCFunction>(noargs_entry<I>), METH_NOARGS,
                                    g_docs[I].c_str()}
                      : PyMethodDef{kRows[I].name,
                                    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast_entry<I>)),
                                    METH_FASTCALL | METH_KEYWORDS, g_docs[I].c_str()}),
     ...);
}

// Size 0 and no slots: single-phase initialisation with no per-module state, which is why the
// functions and their tables live in globals.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// No interpreter has imported the module yet.
constexpr std::int64_t kNoInterpreter = -1;
// Holds the id of the first interpreter that began importing the module.
std::atomic<std::int64_t> g_interpreter{kNoInterpreter};
PyObject* g_module = nullptr;  // touched only with the interpreter lock held

// Step 5 of the import for one row: the bound function, its name appended to __all__, the attribute set.
bool add_function(PyObject* module, PyObject* module_name, PyMethodDef* def) {
    // The module is passed as self and its name as __module__; the defining class is null.
    PyObject* func = PyCMethod_New(def, module, module_name, nullptr);
    if (func == nullptr) return false;
    // The name is read back from the function, so the same str object goes into __all__ and into
    // the attribute name.
    PyObject* name = PyObject_GetAttrString(func, "__name__");
    if (name == nullptr) {
        Py_DECREF(func);
        return false;
    }
    PyObject* all = nullptr;
    // A negative result is an error; when the lookup succeeds without finding __all__, all stays
    // null and an empty list is created and set on the module by the first function added.
    bool ok = PyObject_GetOptionalAttrString(module, "__all__", &all) >= 0;
    if (ok && all == nullptr) {
        all = PyList_New(0);
        ok = all != nullptr && PyObject_SetAttrString(module, "__all__", all) == 0;
    }
    // Each step runs only if the previous ones succeeded; Py_XDECREF accepts all still being null.
    ok = ok && PyList_Append(all, name) == 0;
    ok = ok && PyObject_SetAttr(module, name, func) == 0;
    Py_XDECREF(all);
    Py_DECREF(name);
    Py_DECREF(func);
    return ok;
}

// Runs with the interpreter lock held; returns a new reference or nullptr with an exception set.
PyObject* init_module() {
    PyInterpreterState* interp = PyInterpreterState_Get();
    const std::int64_t id = PyInterpreterState_GetID(interp);
    if (id < 0) return nullptr;

    std::int64_t expected = kNoInterpreter;
    // The exchange succeeds on the first import. Later, expected holds the stored id: if it equals
    // ours (a re-import in the same interpreter), the import continues. For example, if
    // interpreter 0 imports first and interpreter 1 then tries, expected becomes 0, which is not
    // 1, so ImportError is raised.
    if (!g_interpreter.compare_exchange_strong(expected, id) && expected != id) {
        PyErr_SetString(PyExc_ImportError,
                        "kiv_sdk._native does not support sub-interpreters: it is already loaded by another "
                        "interpreter of this process");
        return nullptr;
    }
    // A re-import returns the same module object, because g_module keeps a reference for the life
    // of the process.
    if (g_module != nullptr) return Py_NewRef(g_module);

    if (!init_internal_error()) return nullptr;
    // The tables are built only once per process, even if a failed module creation below lets a
    // later import reach this point again.
    static bool defs_built = false;
    if (!defs_built) {
        build_defs(std::make_index_sequence<kRowCount>{});
        defs_built = true;
    }

    PyObject* module = PyModule_Create2(&g_module_def, 1013);
    if (module == nullptr) return nullptr;
    PyObject* module_name = PyModule_GetNameObject(module);
    if (module_name == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    // Functions are added in table order, so __all__ follows the order of kRows.
    for (auto& def : g_defs) {
        // On failure the partial module is dropped and g_module stays null, so a later import
        // starts over.
        if (!add_function(module, module_name, &def)) {
            Py_DECREF(module_name);
            Py_DECREF(module);
            return nullptr;
        }
    }
    Py_DECREF(module_name);
    // This extra reference is never released, so the functions' pointers into the global tables
    // stay in use.
    g_module = Py_NewRef(module);
    return module;
}

}  // namespace

}  // namespace kiv::binding

// Only bad_alloc can escape init_module (from building the strings in build_defs); here it becomes
// MemoryError.
PyMODINIT_FUNC PyInit__native(void) {
    try {
        return kiv::binding::init_module();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}
