#include "core/repo/toml/table.hpp"

#include <memory>
#include <vector>

#include "core/json/writer.hpp"
#include "core/repo/toml/scalars.hpp"
#include "core/text/unicode.hpp"

namespace kiv::repo {

namespace {

using model::KivError;
using toml::Cursor;
using Done = std::expected<void, KivError>;

// Arrays and inline tables nested deeper than this are refused, so that no text can exhaust the stack.
constexpr int kMaxNesting = 128;

struct Table;

// What a key holds. An array or an inline table is complete once written, so it counts as a plain value:
// nothing can be added to it later.
struct Node {
    enum class Kind { String, Value, Table, TableArray } kind;
    std::string text;            // String
    Table* table = nullptr;      // Table
    std::vector<Table*> tables;  // TableArray: its elements, the last one open for sub-tables
};

// How a table came to be, which decides what may still define or extend it.
enum class Origin {
    Implicit,  // named on the way to a header's table ([a.b] makes a): one header may still define it
    Header,    // defined by its [header], as an element of an [[array]], or inline: defined once
    Dotted,    // made by a dotted key (a.b = 1 makes a): more dotted keys may extend it, no header defines it
};

struct Table {
    Origin origin;
    std::map<std::string, Node, std::less<>> entries;
};

// A key as messages show it: bare parts as they are, others quoted, joined by dots.
std::string key_name(const std::vector<std::string>& key, std::size_t parts) {
    std::string out;
    for (std::size_t i = 0; i < parts; ++i) {
        if (i) out += '.';
        out += text::is_ascii_word(key[i]) ? key[i] : text::debug_quote(key[i]);
    }
    return out;
}

class Reader {
public:
    explicit Reader(std::string_view text) : c_{text} {}

    std::expected<TomlTopLevel, KivError> run() {
        if (!text::is_valid_utf8(c_.src)) {
            std::size_t at = 0;
            for (text::Decoded d; (d = text::decode_one(c_.src.substr(at))).valid;) at += d.length;
            return std::unexpected(c_.fail_at(at, "the text is not valid UTF-8"));
        }
        // A byte order mark may open the text; it is not part of the document.
        if (c_.looking_at("\xEF\xBB\xBF")) c_.pos = 3;
        root_ = current_ = make_table(Origin::Header);
        for (;;) {
            c_.skip_blanks();
            if (c_.at_end()) break;
            if (c_.take_newline()) continue;
            const char ch = c_.peek();
            if (ch == '[') {
                if (auto h = read_header(); !h) return std::unexpected(std::move(h.error()));
            } else if (toml::is_bare_key_char(ch) || ch == '"' || ch == '\'') {
                if (auto kv = read_key_value(current_); !kv) return std::unexpected(std::move(kv.error()));
            } else if (ch != '#') {
                return std::unexpected(c_.fail("expected a key, a [table] header or a comment"));
            }
            if (auto e = end_of_line(); !e) return std::unexpected(std::move(e.error()));
        }
        TomlTopLevel out;
        for (auto& [key, node] : root_->entries)
            out.emplace(key, node.kind == Node::Kind::String ? std::optional(std::move(node.text)) : std::nullopt);
        return out;
    }

private:
    Table* make_table(Origin origin) {
        tables_.push_back(std::make_unique<Table>(Table{origin, {}}));
        return tables_.back().get();
    }

    Done skip_comment() {
        if (c_.peek() != '#') return {};
        for (++c_.pos; !c_.at_end(); ++c_.pos) {
            const char ch = c_.peek();
            if (ch == '\n' || (ch == '\r' && c_.peek(1) == '\n')) break;
            if (toml::is_forbidden_control(ch)) return std::unexpected(c_.fail("a comment cannot hold a control character"));
        }
        return {};
    }

    // Blanks and a comment, then a line break or the end of the text.
    Done end_of_line() {
        c_.skip_blanks();
        if (auto e = skip_comment(); !e) return e;
        if (c_.at_end() || c_.take_newline()) return {};
        return std::unexpected(c_.fail("expected the end of the line"));
    }

    // Blanks, line breaks and comments between the values of an array.
    Done skip_array_space() {
        for (;;) {
            c_.skip_blanks();
            if (auto e = skip_comment(); !e) return e;
            if (!c_.take_newline()) return {};
        }
    }

    // Dot-separated parts, each bare or a one-line string, with blanks around the dots; blanks after it
    // are taken too.
    std::expected<std::vector<std::string>, KivError> read_key() {
        std::vector<std::string> parts;
        for (;;) {
            const char ch = c_.peek();
            if (toml::is_bare_key_char(ch)) {
                const std::size_t start = c_.pos;
                while (toml::is_bare_key_char(c_.peek())) ++c_.pos;
                parts.emplace_back(c_.src.substr(start, c_.pos - start));
            } else if (ch == '"' || ch == '\'') {
                auto s = toml::read_string(c_, false);
                if (!s) return std::unexpected(std::move(s.error()));
                parts.push_back(std::move(*s));
            } else {
                return std::unexpected(c_.fail("expected a key"));
            }
            c_.skip_blanks();
            if (c_.peek() != '.') return parts;
            ++c_.pos;
            c_.skip_blanks();
        }
    }

    // [a.b] or [[a.b]]: finds or makes the table that the following keys go to.
    Done read_header() {
        const std::size_t at = c_.pos;
        const bool array = c_.peek(1) == '[';
        c_.pos += array ? 2 : 1;
        c_.skip_blanks();
        auto key = read_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (array ? !c_.looking_at("]]") : c_.peek() != ']')
            return std::unexpected(c_.fail(array ? "expected ]] closing the header" : "expected ] closing the header"));
        c_.pos += array ? 2 : 1;

        Table* t = root_;
        for (std::size_t i = 0; i + 1 < key->size(); ++i) {
            auto it = t->entries.find((*key)[i]);
            if (it == t->entries.end()) {
                Table* made = make_table(Origin::Implicit);
                t->entries.emplace((*key)[i], Node{Node::Kind::Table, {}, made, {}});
                t = made;
            } else if (it->second.kind == Node::Kind::Table) {
                t = it->second.table;
            } else if (it->second.kind == Node::Kind::TableArray) {
                t = it->second.tables.back();
            } else {
                return std::unexpected(c_.fail_at(at, key_name(*key, i + 1) + " already holds a value, not a table"));
            }
        }
        const std::string& last = key->back();
        auto it = t->entries.find(last);
        if (array) {
            Table* element = make_table(Origin::Header);
            if (it == t->entries.end())
                t->entries.emplace(last, Node{Node::Kind::TableArray, {}, nullptr, {element}});
            else if (it->second.kind == Node::Kind::TableArray)
                it->second.tables.push_back(element);
            else
                return std::unexpected(c_.fail_at(at, key_name(*key, key->size()) + " is not an array of tables"));
            current_ = element;
            return {};
        }
        if (it == t->entries.end()) {
            current_ = make_table(Origin::Header);
            t->entries.emplace(last, Node{Node::Kind::Table, {}, current_, {}});
            return {};
        }
        if (it->second.kind == Node::Kind::Table && it->second.table->origin == Origin::Implicit) {
            it->second.table->origin = Origin::Header;
            current_ = it->second.table;
            return {};
        }
        return std::unexpected(c_.fail_at(at, "table " + key_name(*key, key->size()) + " is defined twice"));
    }

    // key = value, into `into` (the current table or an inline table); a dotted key makes or extends the
    // tables on its way.
    Done read_key_value(Table* into) {
        const std::size_t at = c_.pos;
        auto key = read_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (c_.peek() != '=') return std::unexpected(c_.fail("expected = after the key"));
        ++c_.pos;
        c_.skip_blanks();
        auto value = read_value();
        if (!value) return std::unexpected(std::move(value.error()));

        Table* t = into;
        for (std::size_t i = 0; i + 1 < key->size(); ++i) {
            auto it = t->entries.find((*key)[i]);
            if (it == t->entries.end()) {
                Table* made = make_table(Origin::Dotted);
                t->entries.emplace((*key)[i], Node{Node::Kind::Table, {}, made, {}});
                t = made;
                continue;
            }
            Node& node = it->second;
            if (node.kind != Node::Kind::Table)
                return std::unexpected(c_.fail_at(at, key_name(*key, i + 1) + " already holds a value, not a table"));
            if (node.table->origin == Origin::Header)
                return std::unexpected(c_.fail_at(at, "table " + key_name(*key, i + 1) +
                                                          " has its own header; a dotted key cannot add to it"));
            node.table->origin = Origin::Dotted;
            t = node.table;
        }
        if (!t->entries.emplace(key->back(), std::move(*value)).second)
            return std::unexpected(c_.fail_at(at, "key " + key_name(*key, key->size()) + " is defined twice"));
        return {};
    }

    std::expected<Node, KivError> read_value() {
        const char ch = c_.peek();
        if (ch == '"' || ch == '\'') {
            auto s = toml::read_string(c_, true);
            if (!s) return std::unexpected(std::move(s.error()));
            return Node{Node::Kind::String, std::move(*s), nullptr, {}};
        }
        Done read = ch == '[' || ch == '{' ? read_nested(ch) : toml::read_bare_value(c_);
        if (!read) return std::unexpected(std::move(read.error()));
        return Node{Node::Kind::Value, {}, nullptr, {}};
    }

    // An array or inline table, one level deeper than the value holding it.
    Done read_nested(char open) {
        Nested nested(depth_);
        if (depth_ > kMaxNesting) return std::unexpected(c_.fail("arrays and inline tables nested too deeply"));
        return open == '[' ? read_array() : read_inline_table();
    }

    // Counts one level of nesting for the lifetime of an array or inline table being read.
    struct Nested {
        explicit Nested(int& depth) : depth_(depth) { ++depth_; }
        ~Nested() { --depth_; }
        int& depth_;
    };

    Done read_array() {
        ++c_.pos;
        for (;;) {
            if (auto e = skip_array_space(); !e) return e;
            if (c_.peek() == ']') break;
            if (auto v = read_value(); !v) return std::unexpected(std::move(v.error()));
            if (auto e = skip_array_space(); !e) return e;
            if (c_.peek() == ',') {
                ++c_.pos;
                continue;
            }
            if (c_.peek() == ']') break;
            return std::unexpected(c_.fail("expected , or ] in the array"));
        }
        ++c_.pos;
        return {};
    }

    // { key = value, ... } on one line, without a comma after the last pair.
    Done read_inline_table() {
        ++c_.pos;
        Table* t = make_table(Origin::Header);
        c_.skip_blanks();
        if (c_.peek() != '}') {
            for (;;) {
                c_.skip_blanks();
                if (auto kv = read_key_value(t); !kv) return kv;
                c_.skip_blanks();
                if (c_.peek() == ',') {
                    ++c_.pos;
                    continue;
                }
                if (c_.peek() == '}') break;
                return std::unexpected(c_.fail("expected , or } in the inline table"));
            }
        }
        ++c_.pos;
        return {};
    }

    Cursor c_;
    // Every table, owned here so that tables nested deeply (by a long dotted key) are freed without recursion.
    std::vector<std::unique_ptr<Table>> tables_;
    Table* root_ = nullptr;
    Table* current_ = nullptr;  // the table of the latest header
    int depth_ = 0;
};

// A TOML basic string takes JSON's escapes; it also wants DEL escaped, which JSON writes as it is (the byte
// 0x7F never occurs inside a multi-byte UTF-8 sequence).
void append_toml_string(std::string& out, std::string_view s) {
    for (char c : json::quote(s)) {
        if (c == '\x7F') out += "\\u007F";
        else out += c;
    }
}

}  // namespace

std::expected<TomlTopLevel, KivError> read_toml_top_level(std::string_view text) { return Reader(text).run(); }

std::expected<std::string, KivError> write_toml_string_table(const std::map<std::string, std::string>& table) {
    std::string out;
    for (const auto& [key, value] : table) {
        if (!text::is_valid_utf8(key) || !text::is_valid_utf8(value))
            return std::unexpected(KivError::vcs("TOML text must be valid UTF-8: entry " + text::debug_quote(key)));
        if (text::is_ascii_word(key)) out += key;
        else append_toml_string(out, key);
        out += " = ";
        append_toml_string(out, value);
        out += '\n';
    }
    return out;
}

}  // namespace kiv::repo
