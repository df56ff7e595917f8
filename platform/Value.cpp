#include "platform/Value.h"

#include <algorithm>

namespace kestrin {

namespace {

constexpr size_t kValueTextBytes = 4096;
// Deeper levels of a value built in code (not parsed) are shown as "[...]" or "{...}".
constexpr int kExcerptDepth = 32;

std::string dumpScalar(const Value& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Backs up over UTF-8 continuation bytes so that a cut never splits a character.
size_t characterBoundary(std::string_view text, size_t at) {
    if (at >= text.size()) return text.size();
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) --at;
    return at;
}

class ExcerptWriter {
  public:
    explicit ExcerptWriter(size_t limit) : limit_(limit) {}

    void write(const Value& value, int depth) {
        if (full()) return;
        if (value.is_object()) {
            if (depth >= kExcerptDepth) {
                out_ += "{...}";
                return;
            }
            out_ += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end() && !full(); ++it) {
                if (!first) out_ += ',';
                first = false;
                writeString(it.key());
                out_ += ':';
                write(it.value(), depth + 1);
            }
            out_ += '}';
        } else if (value.is_array()) {
            if (depth >= kExcerptDepth) {
                out_ += "[...]";
                return;
            }
            out_ += '[';
            bool first = true;
            for (auto it = value.begin(); it != value.end() && !full(); ++it) {
                if (!first) out_ += ',';
                first = false;
                write(*it, depth + 1);
            }
            out_ += ']';
        } else if (value.is_string()) {
            writeString(value.get_ref<const std::string&>());
        } else {
            out_ += dumpScalar(value);
        }
    }

    std::string take() {
        if (out_.size() <= limit_) return std::move(out_);
        out_.resize(characterBoundary(out_, limit_));
        return out_ + "...";
    }

  private:
    bool full() const { return out_.size() > limit_; }

    void writeString(const std::string& text) {
        // Only as much of a long string as can still show.
        const size_t room = limit_ - std::min(limit_, out_.size()) + 1;
        if (text.size() <= room) {
            out_ += dumpScalar(Value(text));
        } else {
            out_ += dumpScalar(Value(text.substr(0, characterBoundary(text, room))));
        }
    }

    size_t limit_;
    std::string out_;
};

// Whether arrays and dictionaries nest deeper than `maxDepth` anywhere in `text`. Exact for
// valid JSON, which is all that matters: invalid text fails to parse anyway.
bool nestsDeeperThan(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

Value parseJson(std::string_view text, int maxDepth) {
    // A scan before the parse keeps the values it builds shallow enough for the recursive
    // operations on them; a parser callback would do the same at several times the cost.
    if (nestsDeeperThan(text, maxDepth)) return Value(Value::value_t::discarded);
    return Value::parse(text.begin(), text.end(), nullptr, false);
}

std::string valueText(const Value& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "(null)";
    return valueExcerpt(value, kValueTextBytes);
}

std::string valueExcerpt(const Value& value, size_t maxBytes) {
    ExcerptWriter writer(maxBytes);
    writer.write(value, 0);
    return writer.take();
}

std::string textExcerpt(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    return std::string(text.substr(0, characterBoundary(text, maxBytes))) + "...";
}

uint64_t identifierFromStored(uint64_t stored) {
    // -2^31 .. -1 sign-extended: the low 32 bits are the identifier.
    if (stored >= 0xffffffff80000000ull) return stored & 0xffffffffull;
    return stored;
}

uint64_t identifierFromStored(int64_t stored) {
    return identifierFromStored(static_cast<uint64_t>(stored));
}

}  // namespace kestrin
