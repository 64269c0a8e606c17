/*
 * Binds the arguments of a fast call to a parsed Signature and converts each one into an ArgValue.
 * parse_signature turns a row's parameter text into Params and a count of leading required ones.
 * bind_arguments first places positional and then keyword objects into one borrowed slot per
 * parameter. It reports surplus, unknown, duplicate or missing arguments with TypeErrors worded
 * like the interpreter's, then converts the slots in declaration order. A str is read as UTF-8 in
 * place, byte buffers are read through the buffer protocol, other int sequences are copied, and
 * limits become unsigned 64-bit values; a failed conversion's TypeError is reworded to name its
 * argument.
 */
#include "python/binding/args.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kiv::binding {

namespace {

// Decimal text of n without any locale. The 24-byte buffer holds all 20 digits of the largest
// 64-bit size_t, so res.ptr ends the written digits.
std::string number(std::size_t n) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, res.ptr);
}

// If make_str fails, its own exception is left set instead of the TypeError; callers only need
// some exception to be set.
void type_error(const std::string& message) {
    PyObject* text = make_str(message);
    if (text == nullptr) return;
    PyErr_SetObject(PyExc_TypeError, text);
    Py_DECREF(text);
}

// "'{}' object cannot be converted to '{}'" with the qualified name of the argument's type.
void conversion_error(PyObject* obj, const char* target) {
    // Each failure path (qualname lookup, formatting) returns with that step's exception already
    // set, which still satisfies the caller's "false means exception set" rule.
    PyObject* qualname = PyType_GetQualName(Py_TYPE(obj));
    if (qualname == nullptr) return;
    PyObject* text = PyUnicode_FromFormat("'%U' object cannot be converted to '%s'", qualname, target);
    Py_DECREF(qualname);
    if (text == nullptr) return;
    PyErr_SetObject(PyExc_TypeError, text);
    Py_DECREF(text);
}

// The view points into the str's cached UTF-8 form, so it stays valid only while the str is alive;
// the fast-call arguments keep it alive for the whole call.
bool convert_text_view(PyObject* obj, std::string_view& out) {
    if (!PyUnicode_Check(obj)) {
        conversion_error(obj, "str");
        return false;
    }
    Py_ssize_t size = 0;
    // The size excludes the terminating NUL, so a NUL inside the text is kept in the view.
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);  // UnicodeEncodeError for lone surrogates
    if (utf8 == nullptr) return false;
    out = std::string_view(utf8, static_cast<std::size_t>(size));
    return true;
}

// Used where the value must outlive the str (optional texts are stored as std::string).
bool convert_text(PyObject* obj, std::string& out) {
    std::string_view view;
    if (!convert_text_view(obj, view)) return false;
    out.assign(view);
    return true;
}

// A contiguous one-dimensional buffer of unsigned bytes whose iteration yields exactly its bytes as ints,
// read in place. Only the exact built-in types qualify: a subclass may iterate differently.
bool fast_bytes(PyObject* obj, ByteData& data, bool& handled) {
    // Contract: false only with a Python exception set; true with handled left false tells the
    // caller to fall back to iterating.
    handled = false;
    if (PyBytes_CheckExact(obj)) {
        data.set_in_place({reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(obj)),
                           static_cast<std::size_t>(PyBytes_GET_SIZE(obj))});
        handled = true;
        return true;
    }
    // Other types, including subclasses of bytes and bytearray, return unhandled without an
    // exception.
    if (!PyByteArray_CheckExact(obj) && !PyMemoryView_Check(obj)) return true;
    // Through the buffer protocol, which refuses a released view as iterating it would, and keeps a
    // bytearray from being resized while its bytes are read.
    Py_buffer view;
    // PyBUF_FULL_RO requests format, shape and strides so that the checks below can inspect them;
    // a refusal propagates as an error.
    if (PyObject_GetBuffer(obj, &view, PyBUF_FULL_RO) != 0) return false;
    // A null format means unsigned bytes under the buffer protocol, the same as "B".
    const bool plain_format = view.format == nullptr || std::strcmp(view.format, "B") == 0;
    // For example, a memoryview cast to 'b' fails the format test and takes the iterating path,
    // where its negative items are refused; a strided view such as m[::2] fails the contiguity
    // test and is copied item by item.
    if (view.ndim == 1 && view.itemsize == 1 && plain_format && PyBuffer_IsContiguous(&view, 'C')) {
        // Ownership of the export passes to data; the ByteData destructor releases it.
        data.keep_buffer(view);
        handled = true;
        return true;
    }
    // A declined export is released before iterating, so the bytearray can be resized again.
    PyBuffer_Release(&view);
    return true;
}

// out is the owned vector; it stays empty when the bytes are read in place.
bool convert_data(PyObject* obj, ByteData& data) {
    auto& out = data.owned();
    // A str passes PySequence_Check, but its items are strs that PyNumber_Index would refuse with
    // a less helpful message.
    if (PyUnicode_Check(obj)) {
        type_error("a 'str' cannot be converted to a list of byte values; pass bytes or a sequence of ints");
        return false;
    }
    if (!PySequence_Check(obj)) {
        conversion_error(obj, "Sequence");
        return false;
    }
    bool handled = false;
    if (!fast_bytes(obj, data, handled)) return false;
    if (handled) return true;

    PyObject* it = PyObject_GetIter(obj);
    if (it == nullptr) return false;
    // The length is only a hint (a user type may claim any length): reserve up to a bound and let the
    // vector grow past it if the iteration really yields more.
    constexpr Py_ssize_t kMaxReserve = Py_ssize_t{1} << 24;
    // Any negative hint is an error, which is cleared because the hint is optional. For example, a
    // hint of 10^9 reserves only 2^24 = 16,777,216 bytes.
    const Py_ssize_t hint = PyObject_LengthHint(obj, 0);
    if (hint < 0) {
        PyErr_Clear();
    } else {
        out.reserve(static_cast<std::size_t>(std::min(hint, kMaxReserve)));
    }
    // PyIter_Next returns null both at the end and on error; the final PyErr_Occurred check tells
    // the two apart.
    while (PyObject* item = PyIter_Next(it)) {
        // Accepts ints and objects with __index__; a float raises TypeError, which is later
        // reworded to name the argument.
        PyObject* index = PyNumber_Index(item);
        Py_DECREF(item);
        if (index == nullptr) {
            Py_DECREF(it);
            return false;
        }
        const long long v = PyLong_AsLongLong(index);  // the interpreter's OverflowError beyond 64 bits
        Py_DECREF(index);
        if (v == -1 && PyErr_Occurred()) {
            Py_DECREF(it);
            return false;
        }
        // For example, 256 or -1 raises OverflowError; since that is not a TypeError,
        // name_the_argument leaves it as it is.
        if (v < 0 || v > 255) {
            Py_DECREF(it);
            PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    Py_DECREF(it);
    return !PyErr_Occurred();
}

// Negative values, or values above 2^64-1, raise the interpreter's OverflowError from
// PyLong_AsUnsignedLongLong.
bool convert_limit(PyObject* obj, std::uint64_t& out) {
    // An int (or int subclass) skips __index__; anything else needs it.
    PyObject* index = PyLong_Check(obj) ? Py_NewRef(obj) : PyNumber_Index(obj);
    if (index == nullptr) return false;
    const unsigned long long v = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    // The error sentinel is also the valid value 2^64-1, so PyErr_Occurred decides between them.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = v;
    return true;
}

// On success exactly one value is appended, which keeps values[i] matching parameter i.
bool convert(const Param& p, PyObject* obj, std::vector<ArgValue>& values) {
    switch (p.kind) {
        // Text, Data and Limit parameters always fall within sig.required, so the missing-argument
        // check guarantees obj is non-null here.
        case ParamKind::Text: {
            TextArg t;
            if (!convert_text_view(obj, t.view)) return false;
            values.emplace_back(std::move(t));
            return true;
        }
        case ParamKind::OptionalText: {
            // Both an omitted argument (null slot) and an explicit None give an empty optional.
            if (obj == nullptr || obj == Py_None) {
                values.emplace_back(std::optional<std::string>());
                return true;
            }
            std::string s;
            if (!convert_text(obj, s)) return false;
            values.emplace_back(std::optional<std::string>(std::move(s)));
            return true;
        }
        case ParamKind::Data: {
            // The ByteData is built in its final place and filled there, because it cannot be
            // copied or move-assigned; bind_arguments reserves nparams, so no reallocation moves
            // it afterwards.
            values.emplace_back(std::in_place_type<ByteData>);
            if (!convert_data(obj, std::get<ByteData>(values.back()))) return false;
            return true;
        }
        case ParamKind::Limit: {
            std::uint64_t n = 0;
            if (!convert_limit(obj, n)) return false;
            values.emplace_back(n);
            return true;
        }
    }
    return false;
}

// A conversion's TypeError (exactly that type) is replaced by one naming the argument; the cause is kept.
void name_the_argument(const Param& p) {
    // Only the exact TypeError type is reworded. For example, for parameter uri_str, "'int' object
    // cannot be converted to 'str'" becomes "argument 'uri_str': 'int' object cannot be converted
    // to 'str'".
    if (!PyErr_Occurred()) return;
    PyObject* exc = PyErr_GetRaisedException();
    if (!Py_IS_TYPE(exc, reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
        PyErr_SetRaisedException(exc);
        return;
    }
    // If str(exc) fails, that failure is discarded and the original exception is restored
    // unchanged.
    PyObject* inner = PyObject_Str(exc);
    if (inner == nullptr) {
        PyErr_Clear();
        PyErr_SetRaisedException(exc);
        return;
    }
    PyObject* text = PyUnicode_FromFormat("argument '%s': %U", p.name.c_str(), inner);
    Py_DECREF(inner);
    PyObject* replacement = text == nullptr ? nullptr : PyObject_CallOneArg(PyExc_TypeError, text);
    Py_XDECREF(text);
    // When the replacement cannot be built, the original is dropped and the exception from
    // formatting or construction stays set.
    if (replacement == nullptr) {
        Py_DECREF(exc);
        return;
    }
    if (PyObject* cause = PyException_GetCause(exc)) PyException_SetCause(replacement, cause);  // steals
    Py_DECREF(exc);
    PyErr_SetRaisedException(replacement);
}

}  // namespace

// The source's flags are cleared so that only the new object releases the buffer. view_ can be
// copied as it is, because in-place bytes live outside both objects, and view() recomputes the
// span over owned_ for copied bytes.
ByteData::ByteData(ByteData&& other) noexcept
    : owned_(std::move(other.owned_)), view_(other.view_), in_place_(other.in_place_),
      exported_(other.exported_), buffer_(other.buffer_) {
    other.exported_ = false;
    other.in_place_ = false;
}

ByteData::~ByteData() {
    // Without the lock this is a thread being ended at interpreter exit, unwinding out of a call that had
    // released it: touching the object then could crash the exiting interpreter, so the buffer is left.
    if (exported_ && PyGILState_Check()) PyBuffer_Release(&buffer_);
}

// The Py_buffer struct is stored by value; buf stays valid while the export is held.
void ByteData::keep_buffer(const Py_buffer& buffer) {
    buffer_ = buffer;
    exported_ = true;
    set_in_place({static_cast<const std::uint8_t*>(buffer_.buf), static_cast<std::size_t>(buffer_.len)});
}

// Splits on commas, trims spaces and skips empty pieces. For example, "a, data, c=None" gives a
// (Text), data (Data) and c (OptionalText) with required = 2, and an empty list gives no
// parameters.
Signature parse_signature(std::string_view name, std::string_view params) {
    Signature sig;
    sig.display = std::string(name) + "()";
    std::size_t i = 0;
    while (i < params.size()) {
        std::size_t j = params.find(',', i);
        if (j == std::string_view::npos) j = params.size();
        std::string_view piece = params.substr(i, j - i);
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        // j may equal params.size(), which makes i exceed it and ends the loop.
        i = j + 1;
        if (piece.empty()) continue;
        Param p;
        constexpr std::string_view kOptional = "=None";
        if (piece.ends_with(kOptional)) {
            piece.remove_suffix(kOptional.size());
            p.kind = ParamKind::OptionalText;
        } else if (piece == "data") {
            p.kind = ParamKind::Data;
        } else if (piece == "limit") {
            p.kind = ParamKind::Limit;
        } else {
            p.kind = ParamKind::Text;
        }
        p.name = std::string(piece);
        // required becomes one past the last parameter without "=None". In "a=None, b" this makes
        // required 2, so a must also be supplied, although None is still accepted for it.
        if (p.kind != ParamKind::OptionalText) sig.required = sig.params.size() + 1;
        sig.params.push_back(std::move(p));
    }
    return sig;
}

std::optional<Args> bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
    const std::size_t nparams = sig.params.size();
    const auto npos = static_cast<std::size_t>(nargs);
    // For example, a signature "a, b=None" called with three positional arguments reports "f()
    // takes from 1 to 2 positional arguments but 3 were given".
    if (npos > nparams) {
        std::string m = sig.display + " takes ";
        if (sig.required == nparams) {
            m += number(nparams);
        } else {
            m += "from " + number(sig.required) + " to " + number(nparams);
        }
        m += " positional arguments but " + number(npos) + (npos == 1 ? " was" : " were") + " given";
        type_error(m);
        return std::nullopt;
    }

    // The slots borrow references, because the caller's argument array keeps the objects alive for
    // the call.
    std::vector<PyObject*> slots(nparams, nullptr);  // borrowed
    for (std::size_t i = 0; i < npos; ++i) slots[i] = args[i];

    // Under the fast-call convention, keyword values follow the nargs positional values in args,
    // and their names are in the kwnames tuple.
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t found = nparams;
        for (std::size_t i = 0; i < nparams; ++i) {
            const std::string& pname = sig.params[i].name;
            // Each keyword is compared with the UTF-8 parameter name directly, without creating a
            // str.
            if (PyUnicode_EqualToUTF8AndSize(key, pname.data(), static_cast<Py_ssize_t>(pname.size()))) {
                found = i;
                break;
            }
        }
        if (found == nparams) {
            PyObject* text =
                PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'", sig.display.c_str(), key);
            if (text != nullptr) {
                PyErr_SetObject(PyExc_TypeError, text);
                Py_DECREF(text);
            }
            return std::nullopt;
        }
        // This also catches a keyword that repeats an argument already given by position.
        if (slots[found] != nullptr) {
            type_error(sig.display + " got multiple values for argument '" + sig.params[found].name + "'");
            return std::nullopt;
        }
        slots[found] = args[nargs + k];
    }

    std::vector<const std::string*> missing;
    // Only slots below required are checked; trailing optional slots may stay null and convert to
    // an empty optional.
    for (std::size_t i = 0; i < sig.required; ++i) {
        if (slots[i] == nullptr) missing.push_back(&sig.params[i].name);
    }
    if (!missing.empty()) {
        std::string m = sig.display + " missing " + number(missing.size()) + " required positional " +
                        (missing.size() == 1 ? "argument" : "arguments") + ": ";
        for (std::size_t i = 0; i < missing.size(); ++i) {
            // For example, one missing gives "'a'", two give "'a' and 'b'", and three give "'a',
            // 'b', and 'c'".
            if (i > 0) m += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
            m += "'" + *missing[i] + "'";
        }
        type_error(m);
        return std::nullopt;
    }

    std::vector<ArgValue> values;
    values.reserve(nparams);
    // Conversion stops at the first failure, so a later argument's error is reported only once the
    // earlier arguments convert.
    for (std::size_t i = 0; i < nparams; ++i) {
        if (!convert(sig.params[i], slots[i], values)) {
            name_the_argument(sig.params[i]);
            return std::nullopt;
        }
    }
    return Args(std::move(values));
}

}  // namespace kiv::binding
