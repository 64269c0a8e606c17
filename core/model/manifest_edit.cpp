#include "core/model/manifest_edit.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "core/json/quick_read.hpp"
#include "core/json/scan.hpp"
#include "core/json/writer.hpp"
#include "core/model/manifest.hpp"
#include "core/model/manifest_keys.hpp"
#include "core/model/timestamp.hpp"
#include "core/text/unicode.hpp"

namespace kiv::model {

namespace json = kiv::json;

namespace {

enum Field : std::size_t {
    kId,
    kName,
    kEntityType,
    kVersion,
    kPrincipals,
    kProperties,
    kRepresentations,
    kReferences,
    kProvenance,
    kMetadata,
};

constexpr std::uint32_t bit(std::size_t f) { return std::uint32_t{1} << f; }

// The manifest's fields that its writer always writes.
constexpr std::uint32_t kAlwaysWritten = bit(kId) | bit(kName) | bit(kEntityType) | bit(kVersion) |
                                         bit(kProperties) | bit(kRepresentations) | bit(kReferences);

// Open values sit below the manifest and its map field, as the full reading counts levels.
constexpr std::size_t kOpenValueDepth = 2;

// One pass over a manifest text whose records hold only what the writer writes: the fields it writes for
// the record read, each once, in order, omitted exactly when it omits them. What the pass meets is copied
// to the result run by run, the white space between tokens left out, the members of a map put in the
// writer's order where the text has them otherwise, and the edit made on the way. Values go by the rules
// of the quick pass over open values, which takes only text that the full reading reads and writes back
// unchanged; a value or a key that it does not take (escapes, numbers written otherwise) is read the full
// way and written again. Any other text stops the pass.
class QuickEdit {
public:
    QuickEdit(std::string_view text, const ManifestEdit& edit)
        : text_(text), s_(text.data()), n_(text.size()), edit_(edit) {}

    std::optional<std::string> run() {
        if (edit_.kind != ManifestEdit::Kind::BumpVersion) {
            if (!*edit_.entry) return std::nullopt;
            entry_ = **edit_.entry;
        }
        out_.reserve(n_ + edit_.key.size() + entry_.size() + 8);
        std::uint32_t seen = 0;
        const bool read = record(kManifestFields, 1, seen, [&](std::size_t f) { return field(f); },
                                 [&](std::size_t f, std::size_t at) { return version_before(f, at, seen); });
        if (!read || (seen & kAlwaysWritten) != kAlwaysWritten) return std::nullopt;
        gap();
        if (p_ != n_) return std::nullopt;
        flush(p_);
        return std::move(out_);
    }

private:
    // What became of a member: read and written, read and left out (as the writer leaves it out), or
    // not taken.
    enum class Read { Fail, Keep, Drop };
    static Read keep_if(bool ok) { return ok ? Read::Keep : Read::Fail; }

    Read field(std::size_t f) {
        switch (f) {
            case kId:
            case kName:
            case kEntityType: return keep_if(text());
            case kVersion: return keep_if(version());
            case kPrincipals: {
                if (null()) return Read::Drop;
                std::uint32_t seen = 0;
                // Owners are always written; the other two lists only when they hold something.
                const bool read = record(kPrincipalFields, 2, seen,
                                         [&](std::size_t list) { return text_list(list != 0); });
                return keep_if(read && (seen & 1) != 0);
            }
            case kProperties: return value_map(edit_.kind == ManifestEdit::Kind::SetProperty, true);
            case kRepresentations: return keep_if(representations());
            case kReferences: return value_map(edit_.kind == ManifestEdit::Kind::AddReference, true);
            case kProvenance: {
                if (null()) return Read::Drop;
                std::uint32_t seen = 0;
                return keep_if(record(kProvenanceFields, 2, seen, [&](std::size_t item) {
                    if (kProvenanceFields[item] == "parameters") return text_map();
                    if (null()) return Read::Drop;
                    return keep_if(kProvenanceFields[item] == "created_at" ? timestamp() : text());
                }));
            }
            default: return value_map(false, false);  // metadata, written only when not empty
        }
    }

    // Before the manifest's field `f`, which stands at `at`: a version left out reads 0, and is written
    // where the writer writes it.
    bool version_before(std::size_t f, std::size_t at, std::uint32_t& seen) {
        if (f <= kVersion || (seen & bit(kVersion)) != 0) return true;
        flush(at);
        out_ += R"("version":)";
        out_ += edit_.kind == ManifestEdit::Kind::BumpVersion ? '1' : '0';
        out_ += ',';
        seen |= bit(kVersion);
        return true;
    }

    bool null() {
        gap();
        if (text_.substr(p_, 4) != "null") return false;
        p_ += 4;
        return true;
    }

    // ---- the run of text copied as it stands ----

    // The run up to `to` goes to the result; the next starts there.
    void flush(std::size_t to) {
        out_.append(s_ + run_, to - run_);
        run_ = to;
    }

    // Passes white space: the run ends before it and the next starts after it.
    void gap() {
        if (p_ < n_ && json::is_ws(s_[p_])) {
            flush(p_);
            do ++p_;
            while (p_ < n_ && json::is_ws(s_[p_]));
            run_ = p_;
            spaced_ = true;
        }
    }

    bool take(char c) {
        gap();
        if (p_ >= n_ || s_[p_] != c) return false;
        ++p_;
        return true;
    }

    // After a member or an item: true with `more` telling whether another follows, false for anything but
    // a comma or `close`.
    bool next(char close, bool& more) {
        gap();
        if (p_ >= n_) return false;
        if (s_[p_] == ',') {
            ++p_;
            more = true;
            return true;
        }
        more = false;
        if (s_[p_] != close) return false;
        ++p_;
        return true;
    }

    // A key without escapes, so that its text is its bytes and the writer writes it as it stands.
    bool key_text(std::string_view& k) {
        gap();
        if (p_ >= n_ || s_[p_] != '"') return false;
        const char* from = s_ + p_ + 1;
        unsigned char high = 0;
        const char* stop = json::find_string_stop(from, s_ + n_, high);
        if (stop == s_ + n_ || *stop != '"') return false;
        k = std::string_view(from, static_cast<std::size_t>(stop - from));
        if ((high & 0x80) && !text::is_valid_utf8(k)) return false;
        p_ = static_cast<std::size_t>(stop - s_) + 1;
        return true;
    }

    // A key read the full way, its text kept for the rest of the pass.
    bool decoded_key(std::string_view& k) {
        json::Decoder d(text_, p_, 0);
        auto t = d.read_string();
        if (!t) return false;
        k = decoded_keys_.emplace_back(std::move(*t));
        p_ = d.offset();
        return true;
    }

    // Where the text at `q`, in the run not yet copied, lands in the result.
    std::size_t out_at(std::size_t q) const { return out_.size() + (q - run_); }

    // ---- values ----

    // An open value; its compact text goes to the result unless `keep` is false. One the quick pass over
    // values does not take (escapes, numbers written otherwise, large objects) is read the full way.
    bool value(std::size_t outer_depth, bool keep) {
        gap();
        const std::size_t start = p_;
        std::string_view compact;
        std::string_view* want = keep ? &compact : nullptr;
        if (!(spaced_ ? json::skim_spaced(text_, p_, outer_depth, room_, want)
                      : json::skim_compact(text_, p_, outer_depth, room_, want))) {
            json::Decoder d(text_, start, outer_depth);
            if (keep) flush(start);
            if (!d.read_compact(keep ? &out_ : nullptr)) return false;
            p_ = d.offset();
            if (keep) run_ = p_;
            return true;
        }
        // Text that held white space comes back copied without it.
        if (keep && compact.data() != s_ + start) {
            flush(start);
            out_.append(compact);
            run_ = p_;
        }
        return true;
    }

    // A text field; one with escapes the writer writes otherwise is read and written again.
    bool text() {
        gap();
        if (p_ >= n_ || s_[p_] != '"') return false;
        const std::size_t start = p_;
        const bool quick = spaced_ ? json::skim_spaced(text_, p_, 0, room_, nullptr)
                                   : json::skim_compact(text_, p_, 0, room_, nullptr);
        if (quick) return true;
        json::Decoder d(text_, start, 0);
        auto t = d.read_string();
        if (!t) return false;
        flush(start);
        json::write_string(out_, *t);
        p_ = d.offset();
        run_ = p_;
        return true;
    }

    // An unsigned 64-bit integer in decimal as the writer writes it.
    bool version() {
        gap();
        const std::size_t start = p_;
        std::uint64_t v = 0;
        for (; p_ < n_ && s_[p_] >= '0' && s_[p_] <= '9'; ++p_) {
            const auto digit = static_cast<std::uint64_t>(s_[p_] - '0');
            if (v > (UINT64_MAX - digit) / 10) return false;
            v = v * 10 + digit;
        }
        if (p_ == start || (s_[start] == '0' && p_ - start > 1)) return false;
        if (edit_.kind == ManifestEdit::Kind::BumpVersion) {
            flush(start);
            json::write_uint(out_, v + 1);  // unsigned: the largest version wraps around to 0
            run_ = p_;
        }
        return true;
    }

    Read text_list(bool written_only_when_filled) {
        if (!take('[')) return Read::Fail;
        gap();
        if (p_ < n_ && s_[p_] == ']') {
            ++p_;
            return written_only_when_filled ? Read::Drop : Read::Keep;
        }
        for (bool more = true; more;)
            if (!text() || !next(']', more)) return Read::Fail;
        return Read::Keep;
    }

    // An RFC 3339 date and time: written again in UTC with "Z" and the fewest fraction digits, unless the
    // text already is.
    bool timestamp() {
        gap();
        if (p_ >= n_ || s_[p_] != '"') return false;
        const std::size_t start = p_;
        json::Decoder d(text_, start, 0);
        const auto t = d.read_string();
        if (!t) return false;
        const auto parsed = parse_rfc3339(*t);
        if (!parsed) return false;
        p_ = d.offset();
        const std::string written = format_rfc3339_z(*parsed);
        if (text_.substr(start + 1, p_ - start - 2) != written) {
            flush(start);
            json::write_string(out_, written);
            run_ = p_;
        }
        return true;
    }

    // ---- objects ----

    // A record at nesting level `depth` whose fields are `keys`, each at most once and in their order:
    // on_member(index) reads a field's value, before_member(index, place of its key) may write before it.
    // A member left out takes its comma along; keys that are not fields are left out once their values
    // read.
    template <class OnMember, class BeforeMember = bool (*)(std::size_t, std::size_t)>
    bool record(std::span<const std::string_view> keys, std::size_t depth, std::uint32_t& seen,
                OnMember&& on_member, BeforeMember&& before_member = [](std::size_t, std::size_t) { return true; }) {
        if (!take('{')) return false;
        gap();
        if (p_ < n_ && s_[p_] == '}') {
            ++p_;
            return true;
        }
        std::size_t next_key = 0;
        bool written = false;     // a member is in the result
        bool drop_comma = false;  // the comma after a first member left out
        for (bool more = true; more;) {
            gap();
            const std::size_t at = p_;
            std::string_view k;
            if (!key_text(k)) return false;
            std::size_t f = next_key;
            while (f < keys.size() && keys[f] != k) ++f;
            // A field given again or out of order.
            if (f == keys.size() && std::find(keys.begin(), keys.end(), k) != keys.end()) return false;
            if (f < keys.size() && !before_member(f, at)) return false;
            const std::size_t mark = out_at(at);
            if (!take(':')) return false;
            const Read r = f < keys.size() ? on_member(f) : other_member(depth);
            if (r == Read::Fail) return false;
            if (r == Read::Drop) {
                flush(p_);
                out_.resize(written ? mark - 1 : mark);
                drop_comma = !written;
            } else {
                seen |= bit(f);
                written = true;
            }
            if (f < keys.size()) next_key = f + 1;
            if (!next('}', more)) return false;
            if (more && drop_comma) {
                flush(p_);
                out_.pop_back();
                drop_comma = false;
            }
        }
        return true;
    }

    // The value of a key that is not a field, which the full reading skips: left out once it reads.
    Read other_member(std::size_t depth) {
        gap();
        json::Decoder d(text_, p_, depth);
        if (!d.read_compact(nullptr)) return Read::Fail;
        p_ = d.offset();
        return Read::Drop;
    }

    void write_entry() {
        json::write_string(out_, edit_.key);
        out_ += ':';
        out_ += entry_;
    }

    // A map field: read_value(keep) reads each value (see value). Its writer writes the keys ordered by
    // their bytes, each once, the last one read staying: so do the members here, which are reordered in
    // the result when the text has them otherwise. With `edited` the edit's entry goes in at its place,
    // replacing the value of its key. `any` tells whether the text has members.
    template <class ReadValue>
    bool map(bool edited, bool& any, ReadValue&& read_value) {
        any = false;
        if (!take('{')) return false;
        members_.clear();
        const std::size_t members_at = out_at(p_);
        bool placed = !edited;
        bool ordered = true;
        std::string_view last;
        gap();
        if (p_ < n_ && s_[p_] == '}') ++p_;
        else for (bool more = true; more;) {
            gap();
            const std::size_t at = p_;
            std::string_view k;
            // A key with escapes is compared and written as the text it stands for.
            const bool escaped = !key_text(k);
            if (escaped && !decoded_key(k)) return false;
            if (any && !(last < k)) ordered = false;
            last = k;
            any = true;
            bool replaced = false;
            if (!placed && k >= edit_.key) {
                placed = true;
                replaced = k == edit_.key;
                if (!replaced) {
                    flush(at);
                    members_.push_back({edit_.key, out_.size(), 0, true});
                    write_entry();
                    members_.back().end = out_.size();
                    out_ += ',';
                }
            }
            std::size_t begin = out_at(at);
            if (escaped) {
                flush(at);
                begin = out_.size();
                json::write_string(out_, k);
                run_ = p_;
            }
            if (!take(':')) return false;
            if (replaced) {
                // The entry stands for the value, which must still read.
                gap();
                flush(p_);
                out_.append(entry_);
                if (!read_value(false)) return false;
                run_ = p_;
            } else if (!read_value(true)) {
                return false;
            }
            gap();
            members_.push_back({k, begin, out_at(p_), replaced});
            if (!next('}', more)) return false;
        }
        const std::size_t close = p_ - 1;  // the closing brace
        if (!placed) {
            flush(close);
            if (any) out_ += ',';
            members_.push_back({edit_.key, out_.size(), 0, true});
            write_entry();
            members_.back().end = out_.size();
        }
        if (!ordered) {
            flush(close);
            reorder(members_at);
        }
        return true;
    }

    // The members written from `from` on, again in the order of their keys, each key once: the edit's
    // entry, else the last one read.
    void reorder(std::size_t from) {
        // Members are written in reading order, so their places order the repeats of a key as read.
        std::sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) {
            return a.key != b.key ? a.key < b.key : a.begin < b.begin;
        });
        std::string ordered;
        ordered.reserve(out_.size() - from);
        for (std::size_t i = 0; i < members_.size();) {
            std::size_t j = i;
            std::size_t kept = i;
            for (; j < members_.size() && members_[j].key == members_[i].key; ++j)
                if (!members_[kept].edited) kept = j;
            if (!ordered.empty()) ordered += ',';
            ordered.append(out_, members_[kept].begin, members_[kept].end - members_[kept].begin);
            i = j;
        }
        out_.replace(from, out_.size() - from, ordered);
    }

    // Properties, references or metadata.
    Read value_map(bool edited, bool written_when_empty) {
        bool any = false;
        if (!map(edited, any, [&](bool keep) { return value(kOpenValueDepth, keep); })) return Read::Fail;
        return any || edited || written_when_empty ? Read::Keep : Read::Drop;
    }

    bool representations() {
        bool any = false;
        return map(false, any, [&](bool) {
            std::uint32_t seen = 0;
            const bool read = record(kRepresentationFields, 3, seen, [&](std::size_t) {
                // Null leaves uri and tier out; hash and format are then missing.
                return null() ? Read::Drop : keep_if(text());
            });
            return read && (seen & 0b11) == 0b11;
        });
    }

    // Provenance parameters: texts, written only when there are any.
    Read text_map() {
        bool any = false;
        if (!map(false, any, [&](bool) { return text(); })) return Read::Fail;
        return any ? Read::Keep : Read::Drop;
    }

    // A member of a map as it stands in the result.
    struct Member {
        std::string_view key;
        std::size_t begin;
        std::size_t end;
        bool edited;  // the edit's entry
    };

    std::string_view text_;
    const char* s_;
    std::size_t n_;
    const ManifestEdit& edit_;
    std::string_view entry_;
    std::size_t p_ = 0;    // where the pass stands
    std::size_t run_ = 0;  // where the run not yet copied starts
    bool spaced_ = false;  // white space met: the text is laid out with it
    std::string out_;
    json::SkimRoom room_;
    std::vector<Member> members_;  // of the map being read (map fields hold no maps)
    std::deque<std::string> decoded_keys_;
};

}  // namespace

std::optional<std::string> quick_manifest_edit(std::string_view text, const ManifestEdit& edit) {
    return QuickEdit(text, edit).run();
}

json::Result<std::string> full_manifest_edit(std::string_view text, const ManifestEdit& edit) {
    auto m = json_manifest_from_json(text);
    if (!m) return std::unexpected(std::move(m.error()));
    switch (edit.kind) {
        case ManifestEdit::Kind::BumpVersion:
            m->version += 1;  // unsigned: the largest version wraps around to 0
            break;
        case ManifestEdit::Kind::SetProperty:
        case ManifestEdit::Kind::AddReference: {
            if (!*edit.entry) return std::unexpected(edit.entry->error());
            KeptValues& map = edit.kind == ManifestEdit::Kind::SetProperty ? m->properties : m->references;
            map.insert_or_assign(edit.key, **edit.entry);
            break;
        }
    }
    return manifest_to_json(*m);
}

json::Result<std::string> edit_manifest_json(std::string_view text, const ManifestEdit& edit) {
    if (auto quick = quick_manifest_edit(text, edit)) return std::move(*quick);
    return full_manifest_edit(text, edit);
}

}  // namespace kiv::model
