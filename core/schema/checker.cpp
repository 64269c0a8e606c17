// The schema checker: compiles a schema document into a small tree of keyword checks, then walks an
// instance with it. Only the keywords our documents use are known; any other keyword that could constrain
// an instance is refused at compile time, so a document is never checked half-way.
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/writer.hpp"
#include "core/schema/checker.hpp"
#include "core/schema/pattern.hpp"
#include "core/text/unicode.hpp"

namespace kiv::schema {

namespace {

using json::Value;

// Each JSON type name gets its own bit so a "type" list becomes one mask. "integer" has a separate
// bit, because it admits only some numbers.
enum TypeBit : unsigned {
    kNull = 1,
    kBoolean = 2,
    kObject = 4,
    kArray = 8,
    kNumber = 16,
    kString = 32,
    kInteger = 64,
};

// An unknown name gives 0, which the compiler treats as an error.
unsigned type_bit(std::string_view name) {
    if (name == "null") return kNull;
    if (name == "boolean") return kBoolean;
    if (name == "object") return kObject;
    if (name == "array") return kArray;
    if (name == "number") return kNumber;
    if (name == "string") return kString;
    if (name == "integer") return kInteger;
    return 0;
}

// Every integer kind counts; a float counts only when finite with no fraction: 3.0 yes, 3.5 no,
// infinity no.
bool is_integral(const Value& v) {
    if (v.is_uint() || v.is_negint()) return true;
    if (!v.is_float()) return false;
    double d = v.as_float();
    return std::isfinite(d) && d == std::floor(d);
}

// The mask is tested against the instance's kind. A bool result comes from the nonzero masked bit.
bool has_type(unsigned mask, const Value& v) {
    switch (v.kind()) {
        case json::Kind::Null: return mask & kNull;
        case json::Kind::Bool: return mask & kBoolean;
        case json::Kind::Object: return mask & kObject;
        case json::Kind::Array: return mask & kArray;
        case json::Kind::String: return mask & kString;
        // A mask with "number" admits any number, while one with only "integer" admits 2 and 2.0
        // but not 2.5.
        case json::Kind::UInt:
        case json::Kind::NegInt:
        case json::Kind::Float:
            // A float with no fraction is an integer too, as the draft counts numbers by value.
            return (mask & kNumber) || ((mask & kInteger) && is_integral(v));
    }
    return false;
}

// Compares two numbers by value: -1, 0 or 1. Integers compare exactly; a float against an integer goes
// through long double, which holds every 64-bit integer.
int compare_numbers(const Value& a, const Value& b) {
    if (!a.is_float() && !b.is_float()) {
        // Between two integers, a negative one is below any non-negative one; same-sign pairs
        // compare within their kind.
        if (a.is_negint() != b.is_negint()) return a.is_negint() ? -1 : 1;
        if (a.is_negint()) return a.as_negint() < b.as_negint() ? -1 : a.as_negint() > b.as_negint();
        return a.as_uint() < b.as_uint() ? -1 : a.as_uint() > b.as_uint();
    }
    auto ld = [](const Value& v) -> long double {
        if (v.is_float()) return v.as_float();
        if (v.is_negint()) return static_cast<long double>(v.as_negint());
        return static_cast<long double>(v.as_uint());
    };
    long double x = ld(a), y = ld(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Equality as the draft defines it for "enum": numbers by value (1 equals 1.0), the rest structurally.
bool schema_equal(const Value& a, const Value& b) {
    // Numbers compare across kinds by value first, so 1 and 1.0 are equal; any other pair must
    // share a kind.
    if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case json::Kind::Array: {
            const auto& x = a.as_array();
            const auto& y = b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!schema_equal(x[i], y[i])) return false;
            return true;
        }
        case json::Kind::Object: {
            const auto& x = a.as_object();
            const auto& y = b.as_object();
            // Equal sizes plus every member of `x` found in `y` with an equal value.
            if (x.size() != y.size()) return false;
            for (const auto& m : x) {
                const Value* other = y.find(m.key);
                if (!other || !schema_equal(m.value, *other)) return false;
            }
            return true;
        }
        // Strings, booleans and null fall back to plain equality.
        default: return a == b;
    }
}

// Keywords that only annotate or hold sub-schemas reached through "$ref"; they never constrain.
bool is_annotation(std::string_view key) {
    // These members are accepted and produce no keyword; any other unknown member is refused.
    static constexpr std::string_view kNames[] = {
        "$schema", "$id", "$comment", "$defs", "definitions", "title", "description",
        "format", "default", "examples", "deprecated", "readOnly", "writeOnly",
    };
    for (auto n : kNames)
        if (n == key) return true;
    return false;
}

// One compiled check. `kind` selects which of the fields below it reads; `arg` points into the
// schema document, so the document must outlive the compiled program.
struct Keyword {
    enum class Kind : std::uint8_t {
        Type, Pattern, Enum, MinLength, Minimum, Required, Properties, Additional, Items, Ref, False
    };
    Keyword(Kind k, const Value* a) : kind(k), arg(a) {}
    Kind kind;
    const Value* arg = nullptr;           // the keyword's value in the document
    unsigned mask = 0;                    // Type
    std::size_t pattern = 0;              // Pattern: index into Program::patterns
    std::uint64_t count = 0;              // MinLength; Properties: how many entries of Program::props
    std::size_t first = 0;                // Properties: the first of them
    const json::Object* known = nullptr;  // Additional: the sibling "properties", if any
    std::size_t node = 0;                 // Additional, Items, Ref
};

// A node's keywords are a run of Program::keywords.
struct Node {
    std::size_t first = 0;
    std::size_t count = 0;
};

// Flat tables, so that compiling a document allocates a handful of times, not once per node.
struct Program {
    std::vector<Node> nodes;
    std::vector<Keyword> keywords;
    std::vector<std::pair<std::string_view, std::size_t>> props;  // name, node
    std::vector<Pattern> patterns;
};

std::string quoted_key(std::string_view k) { return json::quote(k); }

class Compiler {
public:
    // Reserving is only a sizing hint; larger documents grow the vectors normally.
    explicit Compiler(const Value& root) : root_(root) {
        prog_.nodes.reserve(64);
        prog_.keywords.reserve(256);
        prog_.props.reserve(64);
        prog_.patterns.reserve(8);
    }

    // Returns the new node's index. The node is pushed first, so sub-schemas compiled during this
    // call get later indices.
    std::expected<std::size_t, std::string> compile(const Value& schema) {
        std::size_t index = prog_.nodes.size();
        prog_.nodes.emplace_back();
        // The node's run is set aside before its sub-schemas add theirs after it; members that only
        // annotate leave their places unused.
        Node node{prog_.keywords.size(), 0};
        // true compiles to a node with no keywords, which admits everything; false compiles to one
        // False keyword.
        if (schema.is_bool()) {
            if (!schema.as_bool()) {
                prog_.keywords.push_back(Keyword(Keyword::Kind::False, &schema));
                node.count = 1;
            }
        } else if (!schema.is_object()) {
            return std::unexpected("a schema must be an object or a boolean, got " + json::write(schema));
        } else {
            const auto& obj = schema.as_object();
            // One slot is set aside per member before recursing, because sub-schemas append their
            // keywords after this run. For {"type":"object","properties":{"a":{"type":"string"}}},
            // the root takes slots 0–1 and the child node 1 takes slot 2.
            prog_.keywords.resize(node.first + obj.size(), Keyword(Keyword::Kind::False, nullptr));
            for (const auto& m : obj) {
                auto kw = keyword(m.key, m.value, obj);
                if (!kw) return std::unexpected(kw.error());
                // Annotations and true sub-schemas return an empty keyword and take no slot, so
                // count may end below the run reserved.
                if (*kw) prog_.keywords[node.first + node.count++] = **kw;
            }
        }
        // Written through the index rather than a held reference, since nested compiles may have
        // reallocated `nodes`.
        prog_.nodes[index] = node;
        return index;
    }

    // Moves the tables out; the compiler is not used afterwards.
    Program take() { return std::move(prog_); }

    // A chain of "$ref" that comes back to where it started without stepping into the instance would
    // check the same value forever: refused, as the draft's own validators refuse it.
    std::expected<void, std::string> check_ref_cycles() const {
        enum : std::uint8_t { kNew, kOnPath, kDone };
        std::vector<std::uint8_t> state(prog_.nodes.size(), kNew);
        struct Frame {
            std::size_t node;
            std::size_t next;  // the next of its keywords to look at
        };
        std::vector<Frame> path;
        // Every node is a possible start, since nodes reached only through properties or items are
        // not walked from the root here.
        for (std::size_t start = 0; start < prog_.nodes.size(); ++start) {
            if (state[start] != kNew) continue;
            state[start] = kOnPath;
            path.push_back({start, prog_.nodes[start].first});
            while (!path.empty()) {
                Frame& f = path.back();
                const Node& n = prog_.nodes[f.node];
                const Keyword* ref = nullptr;
                // The frame resumes where it left off, so after a child finishes the scan
                // continues at the next keyword. `f` is not touched after the push below, which
                // may move it.
                while (f.next < n.first + n.count && ref == nullptr) {
                    const Keyword& kw = prog_.keywords[f.next++];
                    if (kw.kind == Keyword::Kind::Ref) ref = &kw;
                }
                if (ref == nullptr) {
                    state[f.node] = kDone;
                    path.pop_back();
                    continue;
                }
                // A target already marked done is known to be cycle-free and is skipped.
                if (state[ref->node] == kOnPath)
                    return std::unexpected("reference cycle that never descends into the instance through " +
                                           json::write(*ref->arg));
                if (state[ref->node] == kNew) {
                    state[ref->node] = kOnPath;
                    path.push_back({ref->node, prog_.nodes[ref->node].first});
                }
            }
        }
        return {};
    }

private:
    using Maybe = std::optional<Keyword>;

    // Checks one member's form and turns it into a keyword. An empty result means nothing to
    // check, and an error names the member.
    std::expected<Maybe, std::string> keyword(std::string_view key, const Value& v, const json::Object& obj) {
        using K = Keyword::Kind;
        auto bad = [&](std::string_view what) -> std::expected<Maybe, std::string> {
            return std::unexpected(quoted_key(key) + " " + std::string(what) + ", got " + json::write(v));
        };
        // Starts as a Type keyword; every other branch overwrites the kind.
        Keyword kw(K::Type, &v);
        if (key == "type") {
            auto add = [&](const Value& name) {
                // A non-string entry or an unknown name gives bit 0 and fails the whole keyword.
                unsigned bit = name.is_string() ? type_bit(name.as_string()) : 0;
                kw.mask |= bit;
                return bit != 0;
            };
            if (v.is_string()) {
                if (!add(v)) return bad("must name a JSON type");
            } else if (v.is_array() && !v.as_array().empty()) {
                for (const auto& n : v.as_array())
                    if (!add(n)) return bad("must name JSON types");
            } else {
                return bad("must name a JSON type");
            }
            return kw;
        }
        if (key == "pattern") {
            if (!v.is_string()) return bad("must be a string");
            auto p = Pattern::compile(v.as_string());
            if (!p) return std::unexpected(json::write(v) + " is not a supported regular expression: " + p.error());
            kw.kind = K::Pattern;
            // The pattern is kept in the program by index, so keywords stay plain values.
            kw.pattern = prog_.patterns.size();
            prog_.patterns.push_back(std::move(*p));
            return kw;
        }
        if (key == "enum") {
            if (!v.is_array()) return bad("must be an array");
            kw.kind = K::Enum;
            return kw;
        }
        if (key == "minLength") {
            // Accepts 3 or 3.0; refuses -1, 2.5 and "3".
            if (!v.is_number() || !is_integral(v) || compare_numbers(v, Value(0)) < 0)
                return bad("must be a non-negative integer");
            kw.kind = K::MinLength;
            // A float limit past every 64-bit count is out of reach of any text anyway.
            kw.count = v.is_uint()                ? v.as_uint()
                       : v.as_float() >= 0x1p64 ? UINT64_MAX
                                                : static_cast<std::uint64_t>(v.as_float());
            return kw;
        }
        if (key == "minimum") {
            // Any number is accepted here; the comparison by value happens at walk time and is
            // inclusive.
            if (!v.is_number()) return bad("must be a number");
            kw.kind = K::Minimum;
            return kw;
        }
        if (key == "required") {
            // Duplicated names are allowed; each missing one is reported on its own.
            if (!v.is_array()) return bad("must be an array of strings");
            for (const auto& n : v.as_array())
                if (!n.is_string()) return bad("must be an array of strings");
            kw.kind = K::Required;
            return kw;
        }
        if (key == "properties") {
            if (!v.is_object()) return bad("must be an object");
            kw.kind = K::Properties;
            // The range is reserved before the members compile, because nested "properties" inside
            // them append their own entries after it. Names are views into the document's keys.
            kw.first = prog_.props.size();
            kw.count = v.as_object().size();
            prog_.props.resize(kw.first + kw.count);
            std::size_t at = kw.first;
            for (const auto& m : v.as_object()) {
                auto n = compile(m.value);
                if (!n) return std::unexpected(n.error());
                prog_.props[at++] = {m.key, *n};
            }
            return kw;
        }
        if (key == "additionalProperties" || key == "items") {
            // Only the single-schema form of "items" is supported.
            if (key == "items" && v.is_array()) return bad("must be a schema (arrays of schemas are not this draft's)");
            auto n = compile(v);
            if (!n) return std::unexpected(n.error());
            // "true" admits everything: nothing to walk.
            if (v.is_bool() && v.as_bool()) return Maybe{};
            kw.kind = key == "items" ? K::Items : K::Additional;
            kw.node = *n;
            // Found regardless of member order, so additionalProperties skips members named in a
            // sibling "properties" written before or after it.
            if (const Value* p = obj.find("properties"); p && p->is_object()) kw.known = &p->as_object();
            return kw;
        }
        if (key == "$ref") {
            if (!v.is_string()) return bad("must be a string");
            // Only same-document references are resolved, to a value inside the document being
            // compiled.
            const Value* target = resolve(v.as_string());
            if (!target) return std::unexpected("unresolvable reference " + json::write(v));
            kw.kind = K::Ref;
            // Each target is compiled once, which also ends recursive references.
            for (const auto& [t, node] : refs_) {
                if (t == target) {
                    kw.node = node;
                    return kw;
                }
            }
            // The node index is predicted as the next slot because compile pushes its node first.
            // It is recorded before compiling, so a reference back to this target inside it finds
            // the entry.
            kw.node = prog_.nodes.size();
            refs_.emplace_back(target, kw.node);
            auto n = compile(*target);
            if (!n) return std::unexpected(n.error());
            return kw;
        }
        if (is_annotation(key)) return Maybe{};
        return std::unexpected("unsupported keyword " + quoted_key(key));
    }

    // A same-document reference: "#" and a JSON Pointer (with its ~0 ~1 and %XX escapes).
    const Value* resolve(std::string_view ref) const {
        // Anything not starting with "#", such as "other.json#/a", is unresolvable.
        if (ref.empty() || ref[0] != '#') return nullptr;
        std::string frag;
        for (std::size_t i = 1; i < ref.size(); ++i) {
            auto hex = [](char c) {
                return c >= '0' && c <= '9' ? c - '0'
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
            };
            // "%7E" becomes "~"; an incomplete or non-hex escape like "%7" or "%zz" is kept as
            // written.
            if (ref[i] == '%' && i + 2 < ref.size() && hex(ref[i + 1]) >= 0 && hex(ref[i + 2]) >= 0) {
                frag.push_back(static_cast<char>(hex(ref[i + 1]) * 16 + hex(ref[i + 2])));
                i += 2;
            } else {
                frag.push_back(ref[i]);
            }
        }
        const Value* cur = &root_;
        // "#" alone names the whole document.
        if (frag.empty()) return cur;
        // A fragment that is not a pointer, such as "#name", is refused.
        if (frag[0] != '/') return nullptr;
        std::size_t i = 1;
        while (true) {
            std::size_t end = frag.find('/', i);
            if (end == std::string::npos) end = frag.size();
            std::string token;
            for (std::size_t k = i; k < end; ++k) {
                // Escapes are decoded after splitting at "/", so "a~1b" is the single key "a/b"; a
                // "~" not followed by 0 or 1 is kept.
                if (frag[k] == '~' && k + 1 < end && (frag[k + 1] == '0' || frag[k + 1] == '1')) {
                    token.push_back(frag[k + 1] == '0' ? '~' : '/');
                    ++k;
                } else {
                    token.push_back(frag[k]);
                }
            }
            if (cur->is_object()) {
                cur = cur->as_object().find(token);
            } else if (cur->is_array()) {
                std::size_t idx = 0;
                // At most 9 digits keeps the index from overflowing; leading zeros pass, so "01"
                // means 1.
                if (token.empty() || token.size() > 9) return nullptr;
                for (char c : token) {
                    if (c < '0' || c > '9') return nullptr;
                    idx = idx * 10 + static_cast<std::size_t>(c - '0');
                }
                cur = idx < cur->as_array().size() ? &cur->as_array()[idx] : nullptr;
            } else {
                return nullptr;
            }
            if (!cur) return nullptr;
            // The last token has been applied; otherwise the walk moves past the "/".
            if (end == frag.size()) return cur;
            i = end + 1;
        }
    }

    const Value& root_;
    Program prog_;
    std::vector<std::pair<const Value*, std::size_t>> refs_;  // few: a linear search is enough
};

// Walks an instance with a compiled program, recursing into members and items. path_ holds the
// current location, pushed before and popped after each descent. Messages collect in out_ in walk
// order, and nothing stops at the first failure.
class Walker {
public:
    Walker(const Program& prog, std::vector<std::string>& out) : prog_(prog), out_(out) {}

    void check(std::size_t node, const Value& inst) {
        using K = Keyword::Kind;
        // Keywords run in the order the document wrote them, so messages for one node follow that
        // order.
        const Node& n = prog_.nodes[node];
        for (std::size_t k = n.first; k < n.first + n.count; ++k) {
            const Keyword& kw = prog_.keywords[k];
            switch (kw.kind) {
                case K::Type:
                    // The type names are listed as the document wrote them, whether as a single
                    // name or a list.
                    if (!has_type(kw.mask, inst)) {
                        std::string names;
                        if (kw.arg->is_string()) {
                            names = json::quote(kw.arg->as_string());
                        } else {
                            for (const auto& n : kw.arg->as_array()) {
                                if (!names.empty()) names += ", ";
                                names += json::quote(n.as_string());
                            }
                        }
                        report(json::write(inst) + " is not of type " + names);
                    }
                    break;
                case K::Pattern:
                    // Non-string instances pass "pattern" and "minLength" untouched.
                    if (inst.is_string() && !prog_.patterns[kw.pattern].search(inst.as_string()))
                        report(json::write(inst) + " does not match " + json::quote(kw.arg->as_string()));
                    break;
                case K::Enum: {
                    bool found = false;
                    for (const auto& e : kw.arg->as_array()) {
                        if (schema_equal(e, inst)) {
                            found = true;
                            break;
                        }
                    }
                    if (!found) report(json::write(inst) + " is not one of " + json::write(*kw.arg));
                    break;
                }
                case K::MinLength:
                    if (inst.is_string() && text::count_chars(inst.as_string()) < kw.count) {
                        // The limit as the document writes it, like "minimum".
                        report(json::write(inst) + " is shorter than " + json::write(*kw.arg) +
                               (kw.count == 1 ? " character" : " characters"));
                    }
                    break;
                case K::Minimum:
                    // The minimum is inclusive: an instance equal to it passes.
                    if (inst.is_number() && compare_numbers(inst, *kw.arg) < 0)
                        report(json::write(inst) + " is less than the minimum of " + json::write(*kw.arg));
                    break;
                case K::Required:
                    if (inst.is_object()) {
                        for (const auto& name : kw.arg->as_array())
                            if (!inst.as_object().contains(name.as_string()))
                                report(json::quote(name.as_string()) + " is a required property");
                    }
                    break;
                case K::Properties:
                    if (inst.is_object()) {
                        for (std::size_t p = kw.first; p < kw.first + kw.count; ++p) {
                            const auto& [name, sub] = prog_.props[p];
                            if (const Value* v = inst.as_object().find(name)) {
                                // The step holds the schema's name, which equals the instance's
                                // key, for the report's location.
                                path_.push_back({name, 0});
                                check(sub, *v);
                                path_.pop_back();
                            }
                        }
                    }
                    break;
                case K::Additional:
                    if (inst.is_object()) {
                        for (const auto& m : inst.as_object()) {
                            // Members named in the sibling "properties" are left to that keyword.
                            if (kw.known && kw.known->contains(m.key)) continue;
                            path_.push_back({m.key, 0});
                            check(kw.node, m.value);
                            path_.pop_back();
                        }
                    }
                    break;
                case K::Items:
                    if (inst.is_array()) {
                        const auto& items = inst.as_array();
                        for (std::size_t i = 0; i < items.size(); ++i) {
                            // The index is stored plus one because 0 marks a key step; the first
                            // item is stored as 1 and written as "/0".
                            path_.push_back({{}, i + 1});
                            check(kw.node, items[i]);
                            path_.pop_back();
                        }
                    }
                    break;
                case K::Ref:
                    // Same instance, no path step; the cycle check at compile time keeps this from
                    // looping.
                    check(kw.node, inst);
                    break;
                case K::False:
                    // A false schema reports every instance that reaches it.
                    report("False schema does not allow " + json::write(inst));
                    break;
            }
        }
    }

private:
    // The instance location as a JSON Pointer ("/" before each step, "~" and "/" in keys escaped), then
    // the message. The location is spelled out only here, as most walks report nothing.
    void report(std::string message) {
        std::string line;
        for (const Step& step : path_) {
            line.push_back('/');
            if (step.index != 0) {
                // The stored position minus one is the array index written.
                json::write_uint(line, step.index - 1);
                continue;
            }
            for (char c : step.key) {
                if (c == '~') line += "~0";
                else if (c == '/') line += "~1";
                else line.push_back(c);
            }
        }
        line += ": ";
        line += message;
        out_.push_back(std::move(line));
    }

    // A member name (index 0), or an array position plus one.
    struct Step {
        std::string_view key;
        std::size_t index;
    };

    const Program& prog_;
    std::vector<std::string>& out_;
    std::vector<Step> path_;
};

}  // namespace

struct CompiledSchema::Program {
    schema::Program tables;
};

std::expected<CompiledSchema, std::string> CompiledSchema::compile(const json::Value& document) {
    // An absent "$schema" is accepted; a present one must be this draft's exact text.
    if (const Value* draft = document.find("$schema");
        draft && !(draft->is_string() && draft->as_string() == kDraft202012))
        return std::unexpected("unsupported draft " + json::write(*draft));
    Compiler compiler(document);
    auto root = compiler.compile(document);
    if (!root) return std::unexpected(root.error());
    // Run only after the whole document is compiled, once every Ref has its node index.
    if (auto acyclic = compiler.check_ref_cycles(); !acyclic) return std::unexpected(acyclic.error());
    CompiledSchema out;
    // The tables are shared and immutable, so copies of a CompiledSchema share one program.
    out.program_ = std::make_shared<const Program>(Program{compiler.take()});
    out.root_ = *root;
    return out;
}

std::vector<std::string> CompiledSchema::validate(const json::Value& instance) const {
    std::vector<std::string> out;
    // Each call gets its own message list and walker state.
    Walker(program_->tables, out).check(root_, instance);
    return out;
}

std::vector<std::string> validate_value(const json::Value& document, const json::Value& instance) {
    auto compiled = CompiledSchema::compile(document);
    // A compile failure comes back as a one-message list, told apart from instance errors only by
    // its prefix.
    if (!compiled) return {"schema compilation error: " + compiled.error()};
    return compiled->validate(instance);
}

}  // namespace kiv::schema
