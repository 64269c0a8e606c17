// What every function body of the module needs: the converted arguments, result builders and the mapping
// of failures to Python exceptions. Bodies run with the interpreter lock held and return a new reference,
// or nullptr with the Python exception set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/error.hpp"
#include "core/model/entity_type.hpp"

namespace kiv::json {
struct Error;
}
namespace kiv::yaml {
class ReadError;
}

namespace kiv::binding {

// One converted argument: a text, an optional text (absent when not passed or None), byte data, a limit.
// A text is read in place, from the str's own UTF-8 form (the caller holds the str for the whole call); a
// copy is made only when a body asks for a std::string.
struct TextArg {
    std::string_view view;
    mutable std::optional<std::string> copy;
};

// Byte data is read in place where the object offers its bytes through the buffer protocol (exact bytes,
// bytearray, a C-contiguous memoryview of unsigned bytes; the buffer stays exported, so a bytearray cannot
// be resized, until the call returns); any other sequence of ints is copied while converting.
class ByteData {
public:
    ByteData() = default;
    ByteData(ByteData&& other) noexcept;
    ByteData& operator=(ByteData&&) = delete;
    ByteData(const ByteData&) = delete;
    ~ByteData();

    std::span<const std::uint8_t> view() const { return in_place_ ? view_ : std::span<const std::uint8_t>(owned_); }
    // Whether the bytes cannot change while the interpreter lock is released (an exact bytes object or a copy).
    bool immutable() const { return !exported_; }

    std::vector<std::uint8_t>& owned() { return owned_; }
    void set_in_place(std::span<const std::uint8_t> bytes) { view_ = bytes; in_place_ = true; }
    // Keeps an exported buffer, read in place, until the argument is dropped.
    void keep_buffer(const Py_buffer& buffer);

private:
    std::vector<std::uint8_t> owned_;
    std::span<const std::uint8_t> view_;
    bool in_place_ = false;
    bool exported_ = false;
    Py_buffer buffer_{};
};

// Bytes for work done with the interpreter lock released: read in place when they cannot change meanwhile,
// else an owned copy.
struct UnlockedBytes {
    std::vector<std::uint8_t> copy;
    std::span<const std::uint8_t> view;
};

using ArgValue = std::variant<TextArg, std::optional<std::string>, ByteData, std::uint64_t>;

// The converted arguments of one call, by parameter position (declaration order). Asking for the wrong
// kind at a position is a programming error; it surfaces as the internal-error exception.
class Args {
public:
    explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}

    // The text in place, valid for the whole call.
    std::string_view text_view(std::size_t i) const { return std::get<TextArg>(values_.at(i)).view; }
    // The same as a std::string (copied once, on first use).
    const std::string& text(std::size_t i) const {
        const TextArg& t = std::get<TextArg>(values_.at(i));
        if (!t.copy) t.copy.emplace(t.view);
        return *t.copy;
    }
    const std::optional<std::string>& opt_text(std::size_t i) const {
        return std::get<std::optional<std::string>>(values_.at(i));
    }
    // The bytes, in place where possible; valid for the whole call while the interpreter lock is held.
    std::span<const std::uint8_t> data(std::size_t i) const {
        return std::get<ByteData>(values_.at(i)).view();
    }
    // The bytes for use with the interpreter lock released (call this before releasing it).
    UnlockedBytes data_unlocked(std::size_t i) const {
        const ByteData& d = std::get<ByteData>(values_.at(i));
        UnlockedBytes out;
        if (d.immutable()) {
            out.view = d.view();
        } else {
            out.copy.assign(d.view().begin(), d.view().end());
            out.view = out.copy;
        }
        return out;
    }
    std::uint64_t limit(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
    std::size_t size() const { return values_.size(); }

private:
    std::vector<ArgValue> values_;
};

// The body of one row of the function table.
using Body = PyObject* (*)(const Args&);

// Results. A str is made from the UTF-8 text with its length (a NUL inside is kept).
PyObject* json_result(std::string_view json);
PyObject* text_result(std::string_view text);
PyObject* bool_result(bool value);

// Failures: one raising helper per error family. Each raises ValueError with the error's own text,
// unchanged, and returns nullptr, so a body can `return map_error(result.error());`.
PyObject* map_error(const model::KivError& error);
PyObject* map_error(const model::InvalidEntityType& error);
PyObject* map_error(const json::Error& error);      // the JSON readers and writers
PyObject* map_error(const yaml::ReadError& error);  // the YAML readers
// The media store's errors: the StorageError's message text.
PyObject* map_storage_error(std::string_view message);
// ValueError with a text of the binding's own, for failures that belong to no error family.
PyObject* raise_value_error(std::string_view message);
// The binding layer's internal-error exception (derived directly from BaseException, not a module
// attribute), with the message as its single argument.
PyObject* raise_internal(std::string_view message);

// EntityType::try_new; on refusal sets ValueError with the InvalidEntityType text and returns nullopt.
std::optional<model::EntityType> parse_entity_type(std::string_view text);

// A new str from UTF-8 text with its length (nullptr with the exception set when it is not UTF-8).
PyObject* make_str(std::string_view text);

// Creates the internal-error type once; called by the module's initialisation.
bool init_internal_error();

}  // namespace kiv::binding
