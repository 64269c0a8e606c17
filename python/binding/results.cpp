#include "python/binding/binding.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/json/reader.hpp"
#include "core/mem/huge_pages.hpp"
#include "core/yaml/reader.hpp"

namespace kiv::binding {

namespace {

PyObject* g_internal_error = nullptr;

PyObject* raise_with(PyObject* type, std::string_view message) {
    // Messages may carry paths read from disk: never let a stray byte hide the error itself.
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text == nullptr) return nullptr;
    PyErr_SetObject(type, text);
    Py_DECREF(text);
    return nullptr;
}

bool all_ascii(const char* p, std::size_t n) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        high |= w;
    }
    for (; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
    return (high & 0x8080808080808080u) == 0;
}

// A large all-ASCII text goes into a str made for it whose buffer is first marked for huge pages: a fresh
// buffer of many MiB then fills with one page fault per 2 MiB rather than one per 4 KiB. Null when the text
// is not all ASCII (the str is dropped, no error is set).
PyObject* large_ascii_str(std::string_view text) {
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (s == nullptr) return nullptr;
    char* out = static_cast<char*>(PyUnicode_DATA(s));
    mem::advise_huge(out, text.size());
    constexpr std::size_t kChunk = std::size_t{64} << 10;  // checked while it is in the cache, then copied
    for (std::size_t at = 0; at < text.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, text.size() - at);
        if (!all_ascii(text.data() + at, n)) {
            Py_DECREF(s);
            return nullptr;
        }
        std::memcpy(out + at, text.data() + at, n);
    }
    return s;
}

}  // namespace

PyObject* make_str(std::string_view text) {
    if (mem::is_huge_request(text.size())) {
        mem::huge_release(text.size());
        if (PyObject* s = large_ascii_str(text)) return s;
        if (PyErr_Occurred()) return nullptr;
    }
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

PyObject* json_result(std::string_view json) { return make_str(json); }
PyObject* text_result(std::string_view text) { return make_str(text); }
PyObject* bool_result(bool value) { return Py_NewRef(value ? Py_True : Py_False); }

PyObject* raise_value_error(std::string_view message) { return raise_with(PyExc_ValueError, message); }
PyObject* map_error(const model::KivError& error) { return raise_value_error(error.message()); }
PyObject* map_error(const model::InvalidEntityType& error) { return raise_value_error(error.message()); }
PyObject* map_error(const json::Error& error) { return raise_value_error(error.message()); }
PyObject* map_error(const yaml::ReadError& error) { return raise_value_error(error.message()); }
PyObject* map_storage_error(std::string_view message) { return raise_value_error(message); }

bool init_internal_error() {
    if (g_internal_error != nullptr) return true;
    g_internal_error = PyErr_NewException("kiv_sdk._native.InternalError", PyExc_BaseException, nullptr);
    return g_internal_error != nullptr;
}

PyObject* raise_internal(std::string_view message) {
    if (g_internal_error == nullptr && !init_internal_error()) return nullptr;
    return raise_with(g_internal_error, message);
}

std::optional<model::EntityType> parse_entity_type(std::string_view text) {
    auto t = model::EntityType::try_new(text);
    if (!t) {
        map_error(t.error());
        return std::nullopt;
    }
    return std::move(*t);
}

}  // namespace kiv::binding
