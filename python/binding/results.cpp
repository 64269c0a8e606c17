#include "python/binding/binding.hpp"

#include "core/json/reader.hpp"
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

}  // namespace

PyObject* make_str(std::string_view text) {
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
