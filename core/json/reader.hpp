// Reading JSON text: into a Value, or field by field into typed records, with exact messages and places.
//
// Places: line counted from 1; column = the bytes consumed on that line where reading stopped (0 for
// empty input). Errors raised by a record reader (missing or duplicate field, invalid length, a custom
// message) take the place where the reader stands when it raises them; see Decoder.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <type_traits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/doc.hpp"
#include "core/json/value.hpp"
#include "core/text/function_ref.hpp"

namespace kiv::json {

inline constexpr std::size_t kMaxDepth = 128;

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

struct Error {
    std::string description;
    std::optional<Position> position;  // absent for errors without place (the writer's)

    // description + " at line L column C" when there is a position.
    std::string message() const;
};

template <class T>
using Result = std::expected<T, Error>;

// The callbacks of the typed readers.
using text::FunctionRef;

// Parses one JSON value; only white space may follow.
Result<Value> parse(std::string_view text);
// The same into a compact document that points into the text (which must outlive it), or into its own
// copy of the text.
Result<Doc> parse_doc(std::string_view text);
Result<Doc> parse_doc_owned(std::string text);

// A pull reader for typed records. Every read_* method skips white space first, reads one JSON value and
// fails with the exact description and place. A wrong kind of value gives
// "invalid type: {found}, expected {expected}" placed after the offending scalar (after the whole value for
// a string or number; at the opening bracket for an array or object, which are not consumed).
//
// Typical record reader:
//     Decoder d(text);
//     auto rec = read_thing(d);           // uses d.read_record(...)
//     if (rec) if (auto e = d.finish(); !e) return std::unexpected(e.error());
class CompactSink;

class Decoder {
public:
    explicit Decoder(std::string_view text);
    // A reader that starts at byte `pos` of `text`, within `depth` containers its caller read itself.
    Decoder(std::string_view text, std::size_t pos, std::size_t depth);
    ~Decoder();
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;

    enum class Next { Null, Bool, Number, String, Array, Object, Eof, Other };
    // Skips white space and tells what starts next, consuming nothing else.
    Next peek();

    // An error with the given description at the current place (bytes consumed so far).
    Error error(std::string description) const;
    // "invalid type: {found}, expected {expected}" for the next value: a scalar is consumed and described
    // with its content; an array or object is described as "sequence" or "map" and not consumed.
    Error invalid_type(std::string_view expected);

    Result<std::string> read_string(std::string_view expected = "a string");
    // null gives nullopt; anything else is read as read_string.
    Result<std::optional<std::string>> read_optional_string(std::string_view expected = "a string");
    // Integers 0 to 2^64-1. A negative integer gives "invalid value: integer `-1`, expected {expected}";
    // a float or other kind gives invalid type.
    Result<std::uint64_t> read_u64(std::string_view expected = "u64");
    // Consumes a null and returns true, or consumes nothing and returns false.
    Result<bool> read_null_if_present();
    // JSON null only; anything else is "invalid type: …, expected {expected}" (expected e.g. "unit").
    Result<void> read_unit(std::string_view expected = "unit");

    // Any JSON value; depth counted with the enclosing records (limit 128: "recursion limit exceeded").
    Result<Value> read_value();
    // Any JSON value, appended to `*out` as the compact text `write` gives for what read_value reads,
    // without building it (only checked when `out` is null). Unlike read_value, a key repeated within an
    // object fails: "duplicate entry with key {quoted}", placed at its colon.
    Result<void> read_compact(std::string* out);
    // An object whose members are all in that compact form but for white space between tokens (keys
    // without escapes) is read in one quick pass: on_entry(key, compact value text) for each member in turn
    // (views valid during the call), and true. False, with nothing consumed, for any other value: the
    // caller drops what on_entry was given and reads it the ordinary way, which refuses what must be
    // refused.
    bool read_compact_map_quickly(FunctionRef<void(std::string_view key, std::string_view text)> on_entry);

    // Arrays: read_seq(expected, on_item) reads "[" item, item ... "]" calling on_item for each element
    // (on_item reads exactly one value from this decoder). A non-array gives invalid type with `expected`
    // (e.g. "a sequence").
    Result<void> read_seq(std::string_view expected, FunctionRef<Result<void>()> on_item);
    // Objects as maps: reads "{" "key": value, ... "}" calling on_entry(key) which reads the value.
    // A non-object gives invalid type with `expected` (e.g. "a map").
    Result<void> read_map(std::string_view expected,
                          FunctionRef<Result<void>(std::string&& key)> on_entry);
    // The same with each key viewed where it stands (valid only during on_entry).
    Result<void> read_map_view(std::string_view expected, FunctionRef<Result<void>(std::string_view key)> on_entry);

    // A record (a struct with named fields) given as an object or as an array of its field values.
    struct RecordShape {
        std::string_view expecting;            // "struct Manifest": used in invalid type
        std::span<const std::string_view> fields;  // field names in declaration order
        // Array form: bit i set = element i is required. The array may end early; at the first required
        // field it lacks, "invalid length {i}, expected {expecting} with {fields.size()} elements" (i = that
        // field's index). Fields it lacks that are not required keep their defaults.
        std::uint64_t array_required = 0;
    };
    // Object form: each key naming a field calls on_field(index) (which reads the value); a field given
    // twice fails with "duplicate field `{}`" (placed after the key, past white space); other keys' values
    // are skipped. Array form: on_field(i) for each element present, in order; an array longer than the
    // fields gives "trailing characters". Returns which fields were given (as a bitmask by index, bit i).
    // The caller then checks required fields with error("missing field `x`"): the reader stands past the
    // record's end.
    // Errors raised by on_field without a place (see record_error) are placed where the record ends: the
    // reader skips white space and consumes the closing bracket if it is next, and then takes the place.
    Result<std::uint64_t> read_record(const RecordShape& shape,
                                      FunctionRef<Result<void>(std::size_t field)> on_field);

    // Enumerations of unit variants: a string "name", or an object with one key {"name": null}.
    // Returns the index in `variants`; an unknown name gives
    // "unknown variant `{}`, expected {}" where the second is made from the variants by `expected_list`.
    // Anything else but a string or an object gives "expected value" at the peek place.
    Result<std::size_t> read_unit_variant(std::span<const std::string_view> variants);

    // Checks that only white space remains ("trailing characters" otherwise).
    Result<void> finish();

    // A custom error without place, for on_field callbacks: read_record places it (see above).
    static Error record_error(std::string description) { return Error{std::move(description), {}}; }

    // The place the reader stands at now.
    Position position() const;
    // The same as a byte offset.
    std::size_t offset() const { return pos_; }

private:
    friend class DecoderImpl;
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::unique_ptr<CompactSink> compact_;  // kept from one read_compact to the next
};

// The accepted names as the unknown-variant message writes them: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`"; "there are no variants" for none.
std::string expected_list(std::span<const std::string_view> names);

}  // namespace kiv::json
