/*
 * Reads JSON for the typed Decoder. Each public method builds a DecoderImpl over this decoder, and
 * that object moves the same pos_ and depth_ the methods also step by hand, so calls in a row read
 * one text in turn. read_value builds a Value through ValueSink. read_compact tries the skimming
 * pass first and falls back to a full reading into the CompactSink. read_record and
 * read_unit_variant enter a container, call leave on every path, and only then check its closing
 * bracket.
 */
#include "core/json/reader.hpp"

#include "core/json/compact_sink.hpp"
#include "core/json/decode.hpp"
#include "core/json/quick_read.hpp"
#include "core/json/writer.hpp"

namespace kiv::json {

std::string Error::message() const {
    if (!position) return description;
    std::string out = description;
    out += " at line ";
    write_uint(out, position->line);
    out += " column ";
    write_uint(out, position->column);
    return out;
}

namespace {

// Builds a Value. Items and members of the containers being read sit on stacks, nested ones above their
// parents': each container is then allocated once, at its final size.
class ValueSink {
public:
    // Where a container's entries begin on the items or members stack, and which of the two stacks
    // it uses.
    struct Mark {
        std::size_t at;
        bool object;
    };
    void null() { put(Value()); }
    void boolean(bool b) { put(Value(b)); }
    void number(const Number& n) { put(n.to_value()); }
    void string(std::string_view s) { put(Value(std::string(s))); }
    // The pushed frame tells put where the next values go. The returned size is the index at which
    // this container's own entries will start.
    Mark open(bool object) {
        frames_.push_back(object);
        return {object ? members_.size() : items_.size(), object};
    }
    // Pushes the member with a null value. While an object frame is on top, put writes into
    // members_.back(), so the next value read fills this key.
    void key(std::string_view k) { members_.push_back(Member{std::string(k), Value()}); }
    // The frame is popped first, so the finished container is put into its parent or becomes the
    // result. For example, with items_ = [a, b, c] and m.at = 1, the array takes b and c, items_
    // shrinks to [a], and the new array is then put.
    void close(Mark m) {
        frames_.pop_back();
        if (!m.object) {
            Array arr(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(m.at)),
                      std::make_move_iterator(items_.end()));
            items_.resize(m.at);
            put(Value(std::move(arr)));
            return;
        }
        // A repeated key keeps its first place and takes the later value.
        Object obj;
        obj.assign_members(members_.data() + m.at, members_.data() + members_.size());
        members_.resize(m.at);
        put(Value(std::move(obj)));
    }
    Value take() { return std::move(result_); }

private:
    // With no open frame the value is the whole result; in an object frame it fills the last key's
    // member; in an array frame it is appended.
    void put(Value v) {
        if (frames_.empty()) result_ = std::move(v);
        else if (frames_.back()) members_.back().value = std::move(v);
        else items_.push_back(std::move(v));
    }
    std::vector<Value> items_;
    std::vector<Member> members_;
    // One entry per open container: true for an object, false for an array.
    std::vector<bool> frames_;
    Value result_;
};

}  // namespace

// ---- Decoder ----

Decoder::Decoder(std::string_view text) : text_(text) {}
Decoder::Decoder(std::string_view text, std::size_t pos, std::size_t depth) : text_(text), pos_(pos), depth_(depth) {}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

// pos_ is clamped to the text's size, so the position reported is never past the end of the text.
Position Decoder::position() const { return DecoderImpl(const_cast<Decoder&>(*this)).position_of(std::min(pos_, text_.size())); }

Error Decoder::error(std::string description) const {
    return DecoderImpl(const_cast<Decoder&>(*this)).err(std::move(description));
}

// Only the first byte is looked at, so "nul" still gives Null and fails only when it is read; Eof
// means nothing but white space remains.
Decoder::Next Decoder::peek() {
    DecoderImpl d(*this);
    if (!d.ws()) return Next::Eof;
    char c = d.cur();
    switch (c) {
        case 'n': return Next::Null;
        case 't': case 'f': return Next::Bool;
        case '"': return Next::String;
        case '[': return Next::Array;
        case '{': return Next::Object;
        default: return (c == '-' || (c >= '0' && c <= '9')) ? Next::Number : Next::Other;
    }
}

Error Decoder::invalid_type(std::string_view expected) { return DecoderImpl(*this).invalid_type(expected); }

// The opening quote is consumed here; d.string reads from just after it.
Result<std::string> Decoder::read_string(std::string_view expected) {
    DecoderImpl d(*this);
    if (!d.ws()) return std::unexpected(d.peek_err(kEofValue));
    if (d.cur() != '"') return std::unexpected(d.invalid_type(expected));
    ++pos_;
    return d.string();
}

// End of input or any first byte but 'n' gives false with only white space consumed. An 'n' not
// followed by "ull" is an error, not false.
Result<bool> Decoder::read_null_if_present() {
    DecoderImpl d(*this);
    if (!d.ws() || d.cur() != 'n') return false;
    ++pos_;
    if (auto r = d.ident("ull"); !r) return std::unexpected(r.error());
    return true;
}

Result<std::optional<std::string>> Decoder::read_optional_string(std::string_view expected) {
    auto null = read_null_if_present();
    if (!null) return std::unexpected(null.error());
    if (*null) return std::optional<std::string>{};
    auto s = read_string(expected);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

// A leading '-' is consumed here and the sign is passed to d.number. Non-negative integers come
// back as UInt; a negative integer gives the invalid value message; any other kind, such as a
// float, gives invalid type.
Result<std::uint64_t> Decoder::read_u64(std::string_view expected) {
    DecoderImpl d(*this);
    if (!d.ws()) return std::unexpected(d.peek_err(kEofValue));
    char c = d.cur();
    bool positive = c != '-';
    if (c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(d.invalid_type(expected));
    if (!positive) ++pos_;
    auto n = d.number(positive);
    if (!n) return std::unexpected(n.error());
    if (n->kind == Kind::UInt) return n->u;
    if (n->kind == Kind::NegInt) {
        std::string msg = "invalid value: " + describe_number(*n) + ", expected ";
        msg += expected;
        return std::unexpected(d.err(std::move(msg)));
    }
    return std::unexpected(d.err(invalid_type_text(describe_number(*n), expected)));
}

Result<void> Decoder::read_unit(std::string_view expected) {
    DecoderImpl d(*this);
    if (!d.ws()) return std::unexpected(d.peek_err(kEofValue));
    if (d.cur() == 'n') {
        ++pos_;
        return d.ident("ull");
    }
    return std::unexpected(d.invalid_type(expected));
}

Result<Value> Decoder::read_value() {
    ValueSink sink;
    if (auto r = DecoderImpl(*this).value(sink); !r) return std::unexpected(r.error());
    return sink.take();
}

// The CompactSink is made on first use to lend its SkimRoom. White space is skipped so the skim
// starts at the value's first byte, and on failure pos_ goes back to start, before that white
// space, so nothing is consumed.
bool Decoder::read_compact_map_quickly(FunctionRef<void(std::string_view key, std::string_view text)> on_entry) {
    if (!compact_) compact_ = std::make_unique<CompactSink>(text_);
    DecoderImpl d(*this);
    const std::size_t start = pos_;
    d.ws();
    if (skim_compact_map(text_, pos_, depth_, on_entry, compact_->skim_room())) return true;
    pos_ = start;
    return false;
}

// The skim leaves pos_ unchanged when it refuses, so the full reading through CompactSink starts
// at the same byte; only that reading gives messages and catches repeated keys.
Result<void> Decoder::read_compact(std::string* out) {
    if (!compact_) compact_ = std::make_unique<CompactSink>(text_);
    DecoderImpl d(*this);
    d.ws();
    std::string_view compact;
    if (skim_compact(text_, pos_, depth_, compact_->skim_room(), out != nullptr ? &compact : nullptr)) {
        if (out != nullptr) out->append(compact);
        return {};
    }
    compact_->start(out, &pos_);
    if (auto r = d.value(*compact_); !r) return r;
    compact_->finish();
    return {};
}

// container deals with the brackets and the depth. The callback returns false once the array ends,
// and has_next_element uses `first` to require commas only between elements.
Result<void> Decoder::read_seq(std::string_view expected, FunctionRef<Result<void>()> on_item) {
    DecoderImpl d(*this);
    return d.container('[', expected, [&](bool& first) -> Result<bool> {
        auto more = d.has_next_element(first);
        if (!more || !*more) return more;
        if (auto r = on_item(); !r) return std::unexpected(r.error());
        return true;
    });
}

Result<void> Decoder::read_map(std::string_view expected,
                               FunctionRef<Result<void>(std::string&& key)> on_entry) {
    return read_map_view(expected, [&](std::string_view key) { return on_entry(std::string(key)); });
}

// Each key is read into d.scratch_, which the next key overwrites; that is why a key view lasts
// only during on_entry.
Result<void> Decoder::read_map_view(std::string_view expected,
                                    FunctionRef<Result<void>(std::string_view key)> on_entry) {
    DecoderImpl d(*this);
    return d.container('{', expected, [&](bool& first) -> Result<bool> {
        auto more = d.has_next_key(first);
        if (!more || !*more) return more;
        ++pos_;
        auto k = d.string_in_place(d.scratch_);
        if (!k) return std::unexpected(k.error());
        if (auto c = d.colon(); !c) return std::unexpected(c.error());
        if (auto r = on_entry(*k); !r) return std::unexpected(r.error());
        return true;
    });
}

// Object or array, enter runs before the bracket is consumed and checks the depth. seen has bit i
// set for each field index i given, which is the bitmask returned.
Result<std::uint64_t> Decoder::read_record(const RecordShape& shape,
                                           FunctionRef<Result<void>(std::size_t field)> on_field) {
    DecoderImpl d(*this);
    if (!d.ws()) return std::unexpected(d.peek_err(kEofValue));
    char c = d.cur();
    if (c != '[' && c != '{') return std::unexpected(d.invalid_type(shape.expecting));
    if (auto r = d.enter(); !r) return std::unexpected(r.error());
    ++pos_;
    std::uint64_t seen = 0;
    bool first = true;
    Result<void> ret;
    if (c == '[') {
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            auto more = d.has_next_element(first);
            if (!more) { ret = std::unexpected(more.error()); break; }
            if (!*more) {
                // For example, with 3 fields and bit 2 set in array_required, an array that ends
                // before element 2 gives "invalid length 2, expected … with 3 elements"; missing
                // elements without the bit are skipped.
                if (shape.array_required & (std::uint64_t{1} << i)) {
                    std::string msg = "invalid length ";
                    write_uint(msg, i);
                    msg += ", expected ";
                    msg += shape.expecting;
                    msg += " with ";
                    write_uint(msg, shape.fields.size());
                    msg += shape.fields.size() == 1 ? " element" : " elements";
                    ret = std::unexpected(Error{std::move(msg), {}});
                    break;
                }
                continue;
            }
            ret = on_field(i);
            if (!ret) break;
            seen |= std::uint64_t{1} << i;
        }
        // leave runs before any return so depth_ is restored on every path. For an error without a
        // place, end_seq first moves past the closing bracket if it is next, so fix places the
        // error at the record's end.
        d.leave();
        if (!ret) {
            if (!ret.error().position) (void)d.end_seq();
            return std::unexpected(d.fix(ret.error()));
        }
        // An array with more elements than fields fails here.
        if (auto e = d.end_seq(); !e) return std::unexpected(e.error());
        return seen;
    }
    for (;;) {
        auto more = d.has_next_key(first);
        if (!more) { ret = std::unexpected(more.error()); break; }
        if (!*more) break;
        ++pos_;
        auto k = d.string();
        if (!k) { ret = std::unexpected(k.error()); break; }
        // fields.size() stands for a key naming no field; that key's value is skipped.
        std::size_t field = shape.fields.size();
        for (std::size_t i = 0; i < shape.fields.size(); ++i)
            if (shape.fields[i] == *k) { field = i; break; }
        // A repeated field is caught before the colon is read, so its message is placed right
        // after the key.
        if (field < shape.fields.size() && (seen & (std::uint64_t{1} << field))) {
            ret = std::unexpected(Error{"duplicate field `" + *k + "`", {}});
            break;
        }
        if (auto col = d.colon(); !col) { ret = col; break; }
        if (field == shape.fields.size()) {
            ret = d.skip();
        } else {
            ret = on_field(field);
            seen |= std::uint64_t{1} << field;
        }
        if (!ret) break;
    }
    // As in the array branch: depth is restored first, then a placeless error is placed past the
    // closing brace.
    d.leave();
    if (!ret) {
        if (!ret.error().position) (void)d.end_map();
        return std::unexpected(d.fix(ret.error()));
    }
    if (auto e = d.end_map(); !e) return std::unexpected(e.error());
    return seen;
}

// The string form returns at once. The object form needs one known name, a colon and a null read
// by read_unit; after leave the next byte must be '}', so a second key gives "expected value". For
// example, {"b":null} with variants a, b gives 1.
Result<std::size_t> Decoder::read_unit_variant(std::span<const std::string_view> variants) {
    DecoderImpl d(*this);
    if (!d.ws()) return std::unexpected(d.peek_err(kEofValue));
    char c = d.cur();
    auto name = [&]() -> Result<std::size_t> {
        if (!d.ws()) return std::unexpected(d.peek_err(kEofValue));
        if (d.cur() != '"') return std::unexpected(d.invalid_type("variant identifier"));
        ++pos_;
        auto s = d.string();
        if (!s) return std::unexpected(s.error());
        for (std::size_t i = 0; i < variants.size(); ++i)
            if (variants[i] == *s) return i;
        std::string msg = "unknown variant `" + *s + "`, ";
        msg += variants.empty() ? std::string("there are no variants") : "expected " + expected_list(variants);
        return std::unexpected(d.err(std::move(msg)));
    };
    if (c == '"') return name();
    if (c != '{') return std::unexpected(d.peek_err(kExpectedValue));
    if (auto r = d.enter(); !r) return std::unexpected(r.error());
    ++pos_;
    auto idx = name();
    Result<void> ret;
    if (!idx) ret = std::unexpected(idx.error());
    else if (auto col = d.colon(); !col) ret = col;
    else ret = read_unit("unit");
    // leave runs before the error return so depth_ is restored on the failing paths too.
    d.leave();
    if (!ret) return std::unexpected(ret.error());
    if (!d.ws()) return std::unexpected(d.err(kEofObject));
    if (d.cur() != '}') return std::unexpected(d.err(kExpectedValue));
    ++pos_;
    return *idx;
}

Result<void> Decoder::finish() {
    DecoderImpl d(*this);
    if (d.ws()) return std::unexpected(d.peek_err(kTrailingChars));
    return {};
}

// out is used only for three names or more; fewer names return one of the fixed forms above.
std::string expected_list(std::span<const std::string_view> names) {
    std::string out;
    if (names.empty()) return "there are no variants";
    if (names.size() == 1) return "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

// finish runs after the value, so any non-white-space byte after it fails with "trailing
// characters" instead of being ignored.
Result<Value> parse(std::string_view text) {
    Decoder d(text);
    auto v = d.read_value();
    if (!v) return v;
    if (auto e = d.finish(); !e) return std::unexpected(e.error());
    return v;
}

}  // namespace kiv::json

