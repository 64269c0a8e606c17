// The sink that writes a value as compact text while the reader reads it (Decoder::read_compact).
#pragma once

#include <charconv>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json/decode.hpp"
#include "core/json/quick_read.hpp"
#include "core/json/writer.hpp"

namespace kiv::json {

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
    // Room for the quick way through a value (see skim_compact).
    SkimRoom& skim_room() { return skim_; }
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
    SkimRoom skim_;
};

}  // namespace kiv::json
