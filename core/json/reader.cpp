#include "core/json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "core/json/quick_read.hpp"
#include "core/json/scan.hpp"
#include "core/json/writer.hpp"
#include "core/text/number_text.hpp"
#include "core/text/unicode.hpp"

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

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingChars = "trailing characters";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursion = "recursion limit exceeded";

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A number as read: its kind and value.
struct Number {
    Kind kind = Kind::UInt;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    Value to_value() const {
        switch (kind) {
            case Kind::UInt: return Value(u);
            case Kind::NegInt: return Value(i);
            default: return Value(f);
        }
    }
};

std::string describe_number(const Number& n) { return describe_unexpected(n.to_value()); }

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    std::string out = "invalid type: ";
    out += found;
    out += ", expected ";
    out += expected;
    return out;
}

}  // namespace

// Builds a Value. Items and members of the containers being read sit on stacks, nested ones above their
// parents': each container is then allocated once, at its final size.
class ValueSink {
public:
    struct Mark {
        std::size_t at;
        bool object;
    };
    void null() { put(Value()); }
    void boolean(bool b) { put(Value(b)); }
    void number(const Number& n) { put(n.to_value()); }
    void string(std::string_view s) { put(Value(std::string(s))); }
    Mark open(bool object) {
        frames_.push_back(object);
        return {object ? members_.size() : items_.size(), object};
    }
    void key(std::string_view k) { members_.push_back(Member{std::string(k), Value()}); }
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
    void put(Value v) {
        if (frames_.empty()) result_ = std::move(v);
        else if (frames_.back()) members_.back().value = std::move(v);
        else items_.push_back(std::move(v));
    }
    std::vector<Value> items_;
    std::vector<Member> members_;
    std::vector<bool> frames_;
    Value result_;
};

// Builds a Doc: the nodes of open containers sit on one stack (an object's as key, value, key, value) and
// move into the document, side by side, when the container closes.
class DocSink {
public:
    struct Mark {
        std::size_t at;
        bool object;
    };
    DocSink(Doc& doc, std::string_view text) : doc_(doc), text_(text) {}

    void null() { put(Node::null()); }
    void boolean(bool b) { put(Node::boolean(b)); }
    void number(const Number& n) {
        switch (n.kind) {
            case Kind::UInt: put(Node::uint(n.u)); return;
            case Kind::NegInt: put(Node::negint(n.i)); return;
            default: put(Node::floating(n.f));
        }
    }
    void string(std::string_view s) { put(Node::string(stable(s))); }
    Mark open(bool object) {
        ++open_;
        return {stack_.size(), object};
    }
    void key(std::string_view k) {
        bool odd = k.empty();
        for (char c : k) odd |= c == '.' || c == '[';
        if (odd) doc_.mark_odd_keys();
        stack_.push_back(Node::string(stable(k)));
    }
    void close(Mark m) {
        --open_;
        const std::size_t n = stack_.size() - m.at;
        const Node* first = stack_.data() + m.at;
        if (!m.object) {
            put_children(Kind::Array, first, n, n);
            return;
        }
        const std::size_t members = n / 2;
        if (members <= kNodeLinearLimit) {
            const std::size_t nodes = dedupe_small(m.at, members);
            put_children(Kind::Object, first, nodes / 2, nodes);
            return;
        }
        // Hashed while copied; a repeated key keeps its first place and takes the later value.
        Node* out = doc_.allocate_nodes(2 * members + node_index_nodes(members));
        const std::size_t slots = node_index_slots(members);
        auto* table = reinterpret_cast<std::uint32_t*>(out + 2 * members);
        std::memset(table, 0, node_index_nodes(members) * sizeof(Node));
        std::size_t kept = 0;
        for (std::size_t i = 0; i < members; ++i) {
            std::string_view k = first[2 * i].as_string();
            std::size_t slot = node_key_hash(k) & (slots - 1);
            for (; table[slot] != 0; slot = (slot + 1) & (slots - 1))
                if (out[2 * (table[slot] - 1)].as_string() == k) break;
            if (table[slot] != 0) {
                out[2 * (table[slot] - 1) + 1] = first[2 * i + 1];
                continue;
            }
            out[2 * kept] = first[2 * i];
            out[2 * kept + 1] = first[2 * i + 1];
            table[slot] = static_cast<std::uint32_t>(++kept);
        }
        if (kept != members) {
            // The index sits after the members it indexes: lay the object out again at its real size.
            Node* again = doc_.allocate_nodes(2 * kept + node_index_nodes(kept));
            std::memcpy(static_cast<void*>(again), out, 2 * kept * sizeof(Node));
            node_build_index(again, kept);
            out = again;
        }
        stack_.resize(m.at);
        put(Node::container(Kind::Object, out, kept));
    }
    void finish() { doc_.set_root(root_); }

private:
    std::string_view stable(std::string_view s) {
        if (s.data() >= text_.data() && s.data() + s.size() <= text_.data() + text_.size()) return s;
        return doc_.keep_text(s);
    }
    void put(const Node& n) {
        if (open_ == 0) root_ = n;
        else stack_.push_back(n);
    }
    // Moves the last `nodes` stack nodes into the document as one container of `count` children.
    void put_children(Kind kind, const Node* first, std::size_t count, std::size_t nodes) {
        Node* out = nodes == 0 ? nullptr : doc_.allocate_nodes(nodes);
        if (nodes != 0) std::memcpy(static_cast<void*>(out), first, nodes * sizeof(Node));
        stack_.resize(static_cast<std::size_t>(first - stack_.data()));
        put(Node::container(kind, out, count));
    }
    // Folds repeated keys of a small object on the stack; returns the nodes left.
    std::size_t dedupe_small(std::size_t at, std::size_t members) {
        Node* m = stack_.data() + at;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < members; ++i) {
            std::size_t j = 0;
            while (j < kept && m[2 * j].as_string() != m[2 * i].as_string()) ++j;
            if (j < kept) {
                m[2 * j + 1] = m[2 * i + 1];
                continue;
            }
            m[2 * kept] = m[2 * i];
            m[2 * kept + 1] = m[2 * i + 1];
            ++kept;
        }
        // put_children takes the count of members and the nodes to move.
        return 2 * kept;
    }

    Doc& doc_;
    std::string_view text_;
    std::vector<Node> stack_;
    std::size_t open_ = 0;
    Node root_ = Node::null();
};

// Writes a value as compact text while it is read: the text `write` gives for what `read_value` reads.
// Each key is refused when its object already holds it (the repeat is reported after its colon). Without
// an output the value is only checked.
//
// Where the text already is in that form (no white space, no escape, numbers as the writer lays them out)
// it is copied as it stands: a run of such tokens grows a pending span of the text, written out in one
// piece when a token breaks it and at the end.
class CompactSink {
public:
    struct Mark {
        std::size_t keys_at;
        bool object;
    };
    explicit CompactSink(std::string_view text) : text_(text) {}
    // Before each value: where it goes and where the reader stands (the value's first byte). The state
    // of a value that failed is dropped.
    void start(std::string* out, const std::size_t* pos) {
        out_ = out;
        pos_ = pos;
        span_from_ = span_to_ = *pos;
        sep_ = 0;
        keys_.clear();
        frames_.clear();
        if (owned_) owned_->clear();
        repeated_ = false;
    }
    // Room for the keys of the quick way through a value (see skim_compact).
    std::vector<std::string_view>& skim_keys() { return keys_; }
    // After the value: the pending span.
    void finish() {
        if (out_ != nullptr) out_->append(text_.data() + span_from_, span_to_ - span_from_);
    }

    void null() { word("null"); }
    void boolean(bool b) { word(b ? "true" : "false"); }
    void number(const Number& n) {
        if (out_ == nullptr) return;
        char buf[40];
        std::size_t len = 0;
        std::string floating;
        std::string_view canonical;
        switch (n.kind) {
            case Kind::UInt: len = static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n.u).ptr - buf); break;
            case Kind::NegInt: len = static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n.i).ptr - buf); break;
            default: write_float(floating, n.f);
        }
        canonical = floating.empty() ? std::string_view(buf, len) : std::string_view(floating);
        // An integer stands in the text as the writer writes it; a float may not (1.50, 1e2, -0).
        token(*pos_ - std::min(canonical.size(), *pos_), canonical, floating.empty());
        sep_ = ',';
    }
    void string(std::string_view s) {
        if (out_ != nullptr) text_token(s);
        sep_ = ',';
    }
    Mark open(bool object) {
        if (out_ != nullptr) token(*pos_ - 1, object ? "{" : "[", true);
        sep_ = 0;
        if (object) frames_.push_back(Frame{keys_.size(), nullptr});
        return {keys_.size(), object};
    }
    void key(std::string_view k) {
        Frame& f = frames_.back();
        std::string_view kept = in_text(k) ? k : own(k);
        const std::size_t count = keys_.size() - f.keys_at;
        repeated_ = false;
        if (f.index) {
            repeated_ = !f.index->insert(kept).second;
        } else {
            for (std::size_t i = f.keys_at; i < keys_.size() && !repeated_; ++i) repeated_ = keys_[i] == kept;
            // Past a few keys a hash index keeps the check linear.
            if (!repeated_ && count + 1 > kLinearKeys) {
                f.index = std::make_unique<std::unordered_set<std::string_view>>(keys_.begin() + f.keys_at,
                                                                                   keys_.end());
                f.index->insert(kept);
            }
        }
        if (repeated_) {
            repeated_key_ = std::string(k);
            return;
        }
        keys_.push_back(kept);
        if (out_ != nullptr) text_token(k);
        sep_ = ':';
    }
    // After the colon of the last key: the message when that key was already in its object.
    std::optional<std::string> repeated_key() const {
        if (!repeated_) return std::nullopt;
        return "duplicate entry with key " + text::quote_in_message(repeated_key_);
    }
    void close(Mark m) {
        if (m.object) {
            keys_.resize(m.keys_at);
            frames_.pop_back();
        }
        sep_ = 0;
        if (out_ != nullptr) token(*pos_ - 1, m.object ? "}" : "]", true);
        sep_ = ',';
    }

private:
    static constexpr std::size_t kLinearKeys = 16;
    struct Frame {
        std::size_t keys_at;
        std::unique_ptr<std::unordered_set<std::string_view>> index;
    };

    bool in_text(std::string_view s) const {
        return s.data() >= text_.data() && s.data() + s.size() <= text_.data() + text_.size();
    }
    std::string_view own(std::string_view s) {
        if (!owned_) owned_ = std::make_unique<std::deque<std::string>>();
        return owned_->emplace_back(s);
    }
    // A token whose compact form is `canonical` and that ends where the reader stands. It joins the
    // pending span when the text holds exactly that form (`known`: the reader just read that form there),
    // right after the separator that precedes it; otherwise the span is written out, then the separator
    // and the compact form, and a new span starts.
    void token(std::size_t start, std::string_view canonical, bool known) {
        const std::size_t end = *pos_;
        const std::size_t want = span_to_ + (sep_ != 0 ? 1 : 0);
        if (start == want && end - start == canonical.size() &&
            (known || text_.substr(start, canonical.size()) == canonical)) {
            span_to_ = end;
            return;
        }
        out_->append(text_.data() + span_from_, span_to_ - span_from_);
        if (sep_ != 0) out_->push_back(sep_);
        out_->append(canonical);
        span_from_ = span_to_ = end;
    }
    // A text read in place had no escape, is valid UTF-8 and holds no byte the writer escapes: its token
    // stands in the text as the writer writes it. One with escapes is written again.
    void text_token(std::string_view s) {
        const std::size_t end = *pos_;
        if (in_text(s)) {
            const std::size_t start = static_cast<std::size_t>(s.data() - text_.data()) - 1;
            const std::size_t want = span_to_ + (sep_ != 0 ? 1 : 0);
            if (start == want) {
                span_to_ = end;
                return;
            }
            token(start, text_.substr(start, end - start), true);
            return;
        }
        out_->append(text_.data() + span_from_, span_to_ - span_from_);
        if (sep_ != 0) out_->push_back(sep_);
        write_string(*out_, s);
        span_from_ = span_to_ = end;
    }
    void word(std::string_view w) {
        if (out_ != nullptr) token(*pos_ - w.size(), w, true);
        sep_ = ',';
    }

    std::string* out_ = nullptr;
    const std::size_t* pos_ = nullptr;
    std::string_view text_;
    std::size_t span_from_ = 0;  // the pending span of the text, written as it stands
    std::size_t span_to_ = 0;
    char sep_ = 0;  // what separates the next token from the last: ',', ':' or nothing
    std::vector<std::string_view> keys_;  // keys of the open objects, outer ones first
    std::vector<Frame> frames_;
    std::unique_ptr<std::deque<std::string>> owned_;  // keys that had escapes, decoded
    bool repeated_ = false;
    std::string repeated_key_;
};

// All parsing lives here so the public Decoder stays a small interface.
class DecoderImpl {
public:
    explicit DecoderImpl(Decoder& d) : d_(d), s_(d.text_), pos_(d.pos_), depth_(d.depth_) {}

    Decoder& d_;
    std::string_view s_;
    std::string scratch_;  // a text with escapes, decoded
    std::size_t& pos_;
    std::size_t& depth_;

    bool at_end() const { return pos_ >= s_.size(); }
    char cur() const { return s_[pos_]; }

    Position position_of(std::size_t i) const {
        Position p;
        for (std::size_t k = 0; k < i; ++k) {
            if (s_[k] == '\n') { ++p.line; p.column = 0; } else { ++p.column; }
        }
        return p;
    }
    Error err(std::string desc) const { return Error{std::move(desc), position_of(std::min(pos_, s_.size()))}; }
    Error peek_err(std::string desc) const {
        return Error{std::move(desc), position_of(std::min(pos_ + 1, s_.size()))};
    }
    Error fix(Error e) const {
        if (!e.position) e.position = position_of(std::min(pos_, s_.size()));
        return e;
    }

    // Skips white space; true when a byte follows.
    bool ws() {
        while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
        return pos_ < s_.size();
    }

    Result<void> ident(std::string_view rest) {
        for (char c : rest) {
            if (at_end()) return std::unexpected(err(kEofValue));
            char got = s_[pos_++];
            if (got != c) return std::unexpected(err(kExpectedIdent));
        }
        return {};
    }

    Result<void> enter() {
        // A document nested exactly kMaxDepth levels is read; one level more is the error.
        if (++depth_ > kMaxDepth) {
            --depth_;
            return std::unexpected(peek_err(kRecursion));
        }
        return {};
    }
    void leave() { --depth_; }

    // ---- numbers ----
    // Parses a number starting at pos_ (after an eaten '-' when !positive). Without `want_value` only the
    // syntax is checked (skipped values are never out of range).
    Result<Number> number(bool positive, bool want_value = true) {
        std::size_t start = positive ? pos_ : pos_ - 1;
        if (at_end()) return std::unexpected(err(kEofValue));
        char c = s_[pos_++];
        std::uint64_t sig = 0;
        bool is_float = false;
        bool overflowed = false;
        if (c == '0') {
            if (!at_end() && cur() >= '0' && cur() <= '9') return std::unexpected(peek_err(kInvalidNumber));
        } else if (c >= '1' && c <= '9') {
            sig = static_cast<std::uint64_t>(c - '0');
            int digits = 1;
            while (!at_end() && cur() >= '0' && cur() <= '9') {
                std::uint64_t digit = static_cast<std::uint64_t>(cur() - '0');
                // Nineteen digits always fit; only longer numbers need the overflow test.
                if (++digits > 19 && !overflowed && sig > (UINT64_MAX - digit) / 10) overflowed = true;
                if (!overflowed) sig = sig * 10 + digit;
                ++pos_;
            }
        } else {
            return std::unexpected(err(kInvalidNumber));
        }
        if (overflowed) is_float = true;
        if (!at_end() && cur() == '.') {
            is_float = true;
            ++pos_;
            std::size_t digits = 0;
            while (!at_end() && cur() >= '0' && cur() <= '9') { ++pos_; ++digits; }
            if (digits == 0) {
                if (at_end()) return std::unexpected(peek_err(kEofValue));
                return std::unexpected(peek_err(kInvalidNumber));
            }
        }
        if (!at_end() && (cur() == 'e' || cur() == 'E')) {
            is_float = true;
            ++pos_;
            if (!at_end() && (cur() == '+' || cur() == '-')) ++pos_;
            if (at_end()) return std::unexpected(err(kEofValue));
            char d = s_[pos_++];
            if (d < '0' || d > '9') return std::unexpected(err(kInvalidNumber));
            while (!at_end() && cur() >= '0' && cur() <= '9') ++pos_;
        }
        Number n;
        if (!want_value) return n;
        if (!is_float) {
            if (positive) {
                n.kind = Kind::UInt;
                n.u = sig;
            } else if (sig == 0) {
                n.kind = Kind::Float;  // -0 reads as a float
                n.f = -0.0;
            } else if (sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                n.kind = Kind::NegInt;
                n.i = sig == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(sig);
            } else {
                n.kind = Kind::Float;
                n.f = -static_cast<double>(sig);
            }
            return n;
        }
        n.kind = Kind::Float;
        // Too small for a double reads as zero; too large is out of range.
        auto f = text::decimal_value(s_.substr(start, pos_ - start));
        if (!f) return std::unexpected(err(kNumberOutOfRange));
        n.f = *f;
        return n;
    }

    // ---- strings ----
    // After the opening quote has been eaten. A text without escapes is returned in place (a view into
    // the JSON text); one with escapes is decoded into `scratch` and viewed there.
    Result<std::string_view> string_in_place(std::string& scratch) {
        // Most texts hold no escape: find the closing quote first and take the text as it stands.
        const char* begin = s_.data() + pos_;
        const char* end = s_.data() + s_.size();
        unsigned char high = 0;
        const char* p = find_string_stop(begin, end, high);
        if (p < end && *p == '"') {
            pos_ = static_cast<std::size_t>(p - s_.data()) + 1;
            std::string_view plain(begin, static_cast<std::size_t>(p - begin));
            if ((high & 0x80) && !text::is_valid_utf8(plain)) return std::unexpected(err(kInvalidCodePoint));
            return plain;
        }
        std::string& out = scratch;
        out.clear();
        std::size_t run = pos_;
        bool has_high = false;
        for (;;) {
            unsigned char high_run = 0;
            pos_ = static_cast<std::size_t>(find_string_stop(s_.data() + pos_, s_.data() + s_.size(), high_run) -
                                            s_.data());
            has_high |= (high_run & 0x80) != 0;
            if (at_end()) return std::unexpected(err(kEofString));
            char c = s_[pos_];
            out.append(s_.data() + run, pos_ - run);
            if (c == '"') {
                ++pos_;
                if (has_high && !text::is_valid_utf8(out)) return std::unexpected(err(kInvalidCodePoint));
                return std::string_view(out);
            }
            if (c == '\\') {
                ++pos_;
                if (auto r = escape(out); !r) return std::unexpected(r.error());
                run = pos_;
                continue;
            }
            ++pos_;
            return std::unexpected(err(kControlChar));
        }
    }

    Result<std::string> string() {
        std::string scratch;
        auto v = string_in_place(scratch);
        if (!v) return std::unexpected(v.error());
        if (v->data() == scratch.data()) return scratch;
        return std::string(*v);
    }

    Result<std::uint32_t> hex4() {
        if (s_.size() - pos_ < 4) {
            pos_ = s_.size();
            return std::unexpected(err(kEofString));
        }
        std::uint32_t v = 0;
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            int h = hex_digit(s_[pos_ + k]);
            if (h < 0) ok = false;
            v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
        }
        pos_ += 4;
        if (!ok) return std::unexpected(err(kInvalidEscape));
        return v;
    }

    Result<void> escape(std::string& out) {
        if (at_end()) return std::unexpected(err(kEofString));
        char c = s_[pos_++];
        switch (c) {
            case '"': out += '"'; return {};
            case '\\': out += '\\'; return {};
            case '/': out += '/'; return {};
            case 'b': out += '\b'; return {};
            case 'f': out += '\f'; return {};
            case 'n': out += '\n'; return {};
            case 'r': out += '\r'; return {};
            case 't': out += '\t'; return {};
            case 'u': break;
            default: return std::unexpected(err(kInvalidEscape));
        }
        auto n = hex4();
        if (!n) return std::unexpected(n.error());
        std::uint32_t n1 = *n;
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(err(kLoneSurrogate));
        if (n1 < 0xD800 || n1 > 0xDBFF) {
            text::append_utf8(out, n1);
            return {};
        }
        for (char want : {'\\', 'u'}) {
            if (at_end()) return std::unexpected(err(kEofString));
            char got = s_[pos_++];
            if (got != want) return std::unexpected(err(kEndOfHexEscape));
        }
        auto m = hex4();
        if (!m) return std::unexpected(m.error());
        std::uint32_t n2 = *m;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(err(kLoneSurrogate));
        text::append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
        return {};
    }

    // Checks a string without keeping it (values of skipped keys).
    Result<void> skip_string() {
        for (;;) {
            pos_ = static_cast<std::size_t>(find_string_stop(s_.data() + pos_, s_.data() + s_.size()) - s_.data());
            if (at_end()) return std::unexpected(err(kEofString));
            char c = s_[pos_++];
            if (c == '"') return {};
            if (c == '\\') {
                if (at_end()) return std::unexpected(err(kEofString));
                char e = s_[pos_++];
                switch (e) {
                    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
                    case 'u':
                        if (auto r = hex4(); !r) return std::unexpected(r.error());
                        break;
                    default: return std::unexpected(err(kInvalidEscape));
                }
                continue;
            }
            return std::unexpected(err(kControlChar));
        }
    }

    // ---- generic values ----
    // Reads one value into a sink: scalar(...) for each scalar, open(array?) and close() around the items
    // or members of a container, key(text) before each member's value. Texts handed to the sink may live
    // only until its next call.
    template <class Sink>
    Result<void> value(Sink& sink) {
        if (!ws()) return std::unexpected(peek_err(kEofValue));
        char c = cur();
        switch (c) {
            case 'n': ++pos_; if (auto r = ident("ull"); !r) return r; sink.null(); return {};
            case 't': ++pos_; if (auto r = ident("rue"); !r) return r; sink.boolean(true); return {};
            case 'f': ++pos_; if (auto r = ident("alse"); !r) return r; sink.boolean(false); return {};
            case '-': {
                ++pos_;
                auto n = number(false);
                if (!n) return std::unexpected(n.error());
                sink.number(*n);
                return {};
            }
            case '"': {
                ++pos_;
                auto s = string_in_place(scratch_);
                if (!s) return std::unexpected(s.error());
                sink.string(*s);
                return {};
            }
            case '[': {
                if (auto r = enter(); !r) return r;
                ++pos_;
                auto mark = sink.open(false);
                bool first = true;
                Result<void> ret;
                for (;;) {
                    auto more = has_next_element(first);
                    if (!more) { ret = std::unexpected(more.error()); break; }
                    if (!*more) break;
                    ret = value(sink);
                    if (!ret) break;
                }
                leave();
                if (!ret) return std::unexpected(fix(ret.error()));
                if (auto e = end_seq(); !e) return e;
                sink.close(mark);
                return {};
            }
            case '{': {
                if (auto r = enter(); !r) return r;
                ++pos_;
                auto mark = sink.open(true);
                bool first = true;
                Result<void> ret;
                for (;;) {
                    auto more = has_next_key(first);
                    if (!more) { ret = std::unexpected(more.error()); break; }
                    if (!*more) break;
                    ++pos_;  // the key's quote
                    auto k = string_in_place(scratch_);
                    if (!k) { ret = std::unexpected(k.error()); break; }
                    sink.key(*k);
                    if (auto col = colon(); !col) { ret = col; break; }
                    if constexpr (requires { sink.repeated_key(); }) {
                        if (auto repeated = sink.repeated_key()) {
                            ret = std::unexpected(Error{std::move(*repeated), position_of(pos_ - 1)});
                            break;
                        }
                    }
                    ret = value(sink);
                    if (!ret) break;
                }
                leave();
                if (!ret) return std::unexpected(fix(ret.error()));
                if (auto e = end_map(); !e) return e;
                sink.close(mark);
                return {};
            }
            default:
                if (c >= '0' && c <= '9') {
                    auto n = number(true);
                    if (!n) return std::unexpected(n.error());
                    sink.number(*n);
                    return {};
                }
                return std::unexpected(peek_err(kExpectedValue));
        }
    }

    Result<Value> value() {
        ValueSink sink;
        if (auto r = value(sink); !r) return std::unexpected(r.error());
        return sink.take();
    }

    Result<void> skip() {
        // Iterative: a skipped value may nest as deep as it likes.
        std::string stack;
        for (;;) {
            if (!ws()) return std::unexpected(peek_err(kEofValue));
            char c = cur();
            bool opened = false;
            switch (c) {
                case 'n': ++pos_; if (auto r = ident("ull"); !r) return r; break;
                case 't': ++pos_; if (auto r = ident("rue"); !r) return r; break;
                case 'f': ++pos_; if (auto r = ident("alse"); !r) return r; break;
                case '-': {
                    ++pos_;
                    if (auto n = skip_number(false); !n) return n;
                    break;
                }
                case '"': ++pos_; if (auto r = skip_string(); !r) return r; break;
                case '[': case '{': ++pos_; stack += c; opened = true; break;
                default:
                    if (c >= '0' && c <= '9') {
                        if (auto n = skip_number(true); !n) return n;
                        break;
                    }
                    return std::unexpected(peek_err(kExpectedValue));
            }
            // After a value (or an opening bracket), close what is finished and position on the next value.
            bool just_opened = opened;
            for (;;) {
                if (stack.empty()) return {};
                char top = stack.back();
                if (!ws()) return std::unexpected(peek_err(top == '[' ? kEofList : kEofObject));
                char n = cur();
                if (top == '[') {
                    if (n == ']') {
                        if (!just_opened) {}
                        ++pos_; stack.pop_back(); just_opened = false; continue;
                    }
                    if (just_opened) break;
                    if (n == ',') {
                        ++pos_;
                        if (ws() && cur() == ']') return std::unexpected(peek_err(kTrailingComma));
                        break;
                    }
                    return std::unexpected(peek_err(kExpectedListCommaOrEnd));
                }
                // object
                if (n == '}') { ++pos_; stack.pop_back(); just_opened = false; continue; }
                if (!just_opened) {
                    if (n != ',') return std::unexpected(peek_err(kExpectedObjectCommaOrEnd));
                    ++pos_;
                    if (!ws()) return std::unexpected(peek_err(kEofValue));
                    if (cur() == '}') return std::unexpected(peek_err(kTrailingComma));
                }
                if (cur() != '"') return std::unexpected(peek_err(kKeyMustBeString));
                ++pos_;
                if (auto r = skip_string(); !r) return r;
                if (auto r = colon(); !r) return r;
                break;
            }
        }
    }

    Result<void> skip_number(bool positive) {
        auto n = number(positive, false);
        if (!n) return std::unexpected(n.error());
        return {};
    }

    // Before the next item of an open container: false at its end, true when an item follows; the
    // separator before it is consumed.
    Result<bool> has_next(bool& first, char close, const char* eof, const char* expected_comma_or_end) {
        if (!ws()) return std::unexpected(peek_err(eof));
        char c = cur();
        if (c == close) return false;
        if (c == ',' && !first) {
            ++pos_;
            if (!ws()) return std::unexpected(peek_err(kEofValue));
            if (cur() == close) return std::unexpected(peek_err(kTrailingComma));
        } else if (first) {
            first = false;
        } else {
            return std::unexpected(peek_err(expected_comma_or_end));
        }
        return true;
    }

    Result<bool> has_next_element(bool& first) { return has_next(first, ']', kEofList, kExpectedListCommaOrEnd); }

    Result<bool> has_next_key(bool& first) {
        auto more = has_next(first, '}', kEofObject, kExpectedObjectCommaOrEnd);
        if (more && *more && cur() != '"') return std::unexpected(peek_err(kKeyMustBeString));
        return more;
    }

    Result<void> colon() {
        if (!ws()) return std::unexpected(peek_err(kEofObject));
        if (cur() != ':') return std::unexpected(peek_err(kExpectedColon));
        ++pos_;
        return {};
    }

    Result<void> end_seq() {
        if (!ws()) return std::unexpected(peek_err(kEofList));
        char c = cur();
        if (c == ']') { ++pos_; return {}; }
        if (c == ',') {
            ++pos_;
            if (ws() && cur() == ']') return std::unexpected(peek_err(kTrailingComma));
            return std::unexpected(peek_err(kTrailingChars));
        }
        return std::unexpected(peek_err(kTrailingChars));
    }

    Result<void> end_map() {
        if (!ws()) return std::unexpected(peek_err(kEofObject));
        char c = cur();
        if (c == '}') { ++pos_; return {}; }
        if (c == ',') return std::unexpected(peek_err(kTrailingComma));
        return std::unexpected(peek_err(kTrailingChars));
    }

    // An array or object read item by item: `next` reads one item and says whether there was one. An
    // error without a place is placed past the closing bracket when that is next.
    template <class Next>
    Result<void> container(char open, std::string_view expected, Next&& next) {
        if (!ws()) return std::unexpected(peek_err(kEofValue));
        if (cur() != open) return std::unexpected(invalid_type(expected));
        if (auto r = enter(); !r) return r;
        ++pos_;
        bool first = true;
        Result<void> ret;
        for (;;) {
            auto more = next(first);
            if (!more) { ret = std::unexpected(more.error()); break; }
            if (!*more) break;
        }
        leave();
        auto end = [&] { return open == '[' ? end_seq() : end_map(); };
        if (!ret) {
            if (!ret.error().position) (void)end();
            return std::unexpected(fix(ret.error()));
        }
        return end();
    }

    // The description of the next value for "invalid type", consuming a scalar.
    Error invalid_type(std::string_view expected) {
        if (!ws()) return peek_err(kEofValue);
        char c = cur();
        std::string found;
        switch (c) {
            case 'n': ++pos_; if (auto r = ident("ull"); !r) return r.error(); found = "null"; break;
            case 't': ++pos_; if (auto r = ident("rue"); !r) return r.error(); found = "boolean `true`"; break;
            case 'f': ++pos_; if (auto r = ident("alse"); !r) return r.error(); found = "boolean `false`"; break;
            case '-': {
                ++pos_;
                auto n = number(false);
                if (!n) return n.error();
                found = describe_number(*n);
                break;
            }
            case '"': {
                ++pos_;
                auto s = string();
                if (!s) return s.error();
                found = describe_unexpected(Value(std::move(*s)));
                break;
            }
            case '[': found = "sequence"; break;
            case '{': found = "map"; break;
            default:
                if (c >= '0' && c <= '9') {
                    auto n = number(true);
                    if (!n) return n.error();
                    found = describe_number(*n);
                    break;
                }
                return peek_err(kExpectedValue);
        }
        return err(invalid_type_text(found, expected));
    }
};

// ---- Decoder ----

Decoder::Decoder(std::string_view text) : text_(text) {}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

Position Decoder::position() const { return DecoderImpl(const_cast<Decoder&>(*this)).position_of(std::min(pos_, text_.size())); }

Error Decoder::error(std::string description) const {
    return DecoderImpl(const_cast<Decoder&>(*this)).err(std::move(description));
}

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

Result<std::string> Decoder::read_string(std::string_view expected) {
    DecoderImpl d(*this);
    if (!d.ws()) return std::unexpected(d.peek_err(kEofValue));
    if (d.cur() != '"') return std::unexpected(d.invalid_type(expected));
    ++pos_;
    return d.string();
}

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

Result<Value> Decoder::read_value() { return DecoderImpl(*this).value(); }

bool Decoder::read_compact_map_quickly(FunctionRef<void(std::string_view key, std::string_view text)> on_entry) {
    if (!compact_) compact_ = std::make_unique<CompactSink>(text_);
    DecoderImpl d(*this);
    const std::size_t start = pos_;
    d.ws();
    if (skim_compact_map(text_, pos_, depth_, on_entry, compact_->skim_keys())) return true;
    pos_ = start;
    return false;
}

Result<void> Decoder::read_compact(std::string* out) {
    if (!compact_) compact_ = std::make_unique<CompactSink>(text_);
    DecoderImpl d(*this);
    d.ws();
    const std::size_t start = pos_;
    if (skim_compact(text_, pos_, depth_, compact_->skim_keys())) {
        if (out != nullptr) out->append(text_.data() + start, pos_ - start);
        return {};
    }
    compact_->start(out, &pos_);
    if (auto r = d.value(*compact_); !r) return r;
    compact_->finish();
    return {};
}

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
        d.leave();
        if (!ret) {
            if (!ret.error().position) (void)d.end_seq();
            return std::unexpected(d.fix(ret.error()));
        }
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
        std::size_t field = shape.fields.size();
        for (std::size_t i = 0; i < shape.fields.size(); ++i)
            if (shape.fields[i] == *k) { field = i; break; }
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
    d.leave();
    if (!ret) {
        if (!ret.error().position) (void)d.end_map();
        return std::unexpected(d.fix(ret.error()));
    }
    if (auto e = d.end_map(); !e) return std::unexpected(e.error());
    return seen;
}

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

Result<Doc> parse_doc(std::string_view text) {
    Decoder d(text);
    Doc doc;
    DocSink sink(doc, text);
    if (auto r = DecoderImpl(d).value(sink); !r) return std::unexpected(r.error());
    if (auto e = d.finish(); !e) return std::unexpected(e.error());
    sink.finish();
    return doc;
}

Result<Doc> parse_doc_owned(std::string text) {
    Doc holder;
    std::string_view kept = holder.own_text(std::move(text));
    auto doc = parse_doc(kept);
    if (!doc) return doc;
    doc->own_text_from(std::move(holder));
    return doc;
}

Result<Value> parse(std::string_view text) {
    Decoder d(text);
    auto v = d.read_value();
    if (!v) return v;
    if (auto e = d.finish(); !e) return std::unexpected(e.error());
    return v;
}

}  // namespace kiv::json
