/*
 * Keeps JSON objects as an ordered member list with a hash index beside it, and turns trees of
 * values into text and back. Reading runs RapidJSON's event reader over the bytes; its callbacks
 * fill a builder that holds the open containers on a stack, and each finished value goes into the
 * container above it or becomes the root. Writing walks the tree recursively and appends to one
 * byte array. Lookup and insertion share one position search, so the member list and the index
 * have to stay in step.
 */
#include "base/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace sonaro {

namespace {

// Below this many members a linear search beats hashing the key.
constexpr std::size_t INDEX_FROM = 16;

}  // namespace

// Scans up to 15 members; from 16 on it trusts index_ alone, so a member missing there would count
// as absent and set would append its key a second time.
qsizetype JsonObject::position(const QString& key) const {
    if (members_.size() < INDEX_FROM) {
        for (std::size_t i = 0; i < members_.size(); ++i)
            if (members_[i].first == key) return static_cast<qsizetype>(i);
        return -1;
    }
    return index_.value(key, -1);
}

// The pointer leads into members_; a later set that appends can reallocate the vector and leave it
// dangling.
const Json* JsonObject::find(const QString& key) const {
    const qsizetype i = position(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].second;
}

Json* JsonObject::find(const QString& key) {
    const qsizetype i = position(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].second;
}

void JsonObject::set(const QString& key, Json value) {
    // Replacing in place moves no member, so index_ stays right without an update.
    if (Json* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    members_.emplace_back(key, std::move(value));
    // The 16th member fills the index with all positions at once, because from this size on
    // position no longer scans. Later members add only their own: the 17th goes in as 16.
    if (members_.size() == INDEX_FROM) {
        index_.reserve(static_cast<qsizetype>(INDEX_FROM * 2));
        for (std::size_t i = 0; i < members_.size(); ++i) index_.insert(members_[i].first, static_cast<qsizetype>(i));
    } else if (members_.size() > INDEX_FROM) {
        index_.insert(key, static_cast<qsizetype>(members_.size() - 1));
    }
}

const Json* Json::find(const QString& key) const {
    if (!is_object()) return nullptr;
    return as_object().find(key);
}

Json* Json::find(const QString& key) {
    if (!is_object()) return nullptr;
    return as_object().find(key);
}

void Json::set(const QString& key, Json value) {
    // Any other kind of value is dropped and becomes an empty object first, so a null can be
    // filled by calling set on it.
    if (!is_object()) v_ = Object{};
    as_object().set(key, std::move(value));
}

QString Json::string_at(const QString& key) const {
    const Json* v = find(key);
    return v && v->is_string() ? v->as_string() : QString();
}

namespace {

// Far deeper than the settings file or the prober's output ever nest, and
// shallow enough that the reader's recursion, and the recursive copy, write
// and destruction of the tree, stay well within a 1 MB thread stack. A
// deeper text is refused like any other text that cannot be read.
constexpr size_t MAX_DEPTH = 256;
// How many values are read between two looks at the caller's stop test.
constexpr unsigned STOP_EVERY = 4096;

// SAX handler that builds a Json tree with a stack of open containers.
struct Builder {
    Builder(const QByteArray& t, const rapidjson::MemoryStream& s, const std::function<bool()>& st)
        : text(t), in(s), stop(st) {}

    // The three references are not owned; what they refer to has to outlive the builder.
    const QByteArray& text;
    const rapidjson::MemoryStream& in;
    const std::function<bool()>& stop;
    std::vector<Json> stack;
    // Keys still waiting for their value, one for each open object that has read a key. In
    // {"a":{"b":1}} it holds a and b while 1 is read; add removes b with the 1, and a once the
    // inner object closes.
    std::vector<QString> keys;
    std::optional<Json> root;
    unsigned until_stop_test = STOP_EVERY;

    bool add(Json v) {
        // The countdown runs only when a stop test was given. A closed container counts as a value
        // too, since close goes through add.
        if (stop && --until_stop_test == 0) {
            until_stop_test = STOP_EVERY;
            if (stop()) return false;
        }
        // With no container open, the value is the whole document.
        if (stack.empty()) {
            root = std::move(v);
            return true;
        }
        Json& top = stack.back();
        if (top.is_array()) {
            top.as_array().push_back(std::move(v));
        } else {
            top.set(keys.back(), std::move(v));
            keys.pop_back();
        }
        return true;
    }
    bool Null() { return add(Json()); }
    bool Bool(bool b) { return add(Json(b)); }
    bool Int(int i) { return add(Json(static_cast<std::int64_t>(i))); }
    bool Uint(unsigned u) { return add(Json(static_cast<std::int64_t>(u))); }
    bool Int64(int64_t i) { return add(Json(static_cast<std::int64_t>(i))); }
    bool Uint64(uint64_t u) {
        // Above 9223372036854775807 the cast to a signed integer would come out negative, so
        // 9223372036854775808 is stored as a real instead.
        if (u > static_cast<uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return add(Json(static_cast<double>(u)));
        return add(Json(static_cast<std::int64_t>(u)));
    }
    // The reader also takes "-NaN", "Inf" and "-Inf"; only NaN, Infinity
    // and -Infinity are numbers here. The word has just been read, so it
    // ends where the reader stands.
    bool Double(double d) {
        // "-NaN" also ends in "NaN", so it needs its own test; "-Infinity" passes by its ending
        // "Infinity".
        if (std::isnan(d) && (!text_before_is("NaN") || text_before_is("-NaN"))) return false;
        if (std::isinf(d) && !text_before_is("Infinity")) return false;
        return add(Json(d));
    }
    // Compares the bytes just before the stream's position. The length test comes first, so that a
    // word longer than the text read so far is never compared.
    bool text_before_is(const char* word) const {
        const auto end = static_cast<qsizetype>(in.Tell());
        const auto n = static_cast<qsizetype>(std::strlen(word));
        return end >= n && std::memcmp(text.constData() + end - n, word, static_cast<size_t>(n)) == 0;
    }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        return add(Json(QString::fromUtf8(s, static_cast<qsizetype>(n))));
    }
    bool StartObject() {
        // Objects and arrays count together. Returning false makes the reader stop with an error,
        // which parse turns into nullopt.
        if (stack.size() >= MAX_DEPTH) return false;
        stack.push_back(Json::object());
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        keys.push_back(QString::fromUtf8(s, static_cast<qsizetype>(n)));
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() {
        if (stack.size() >= MAX_DEPTH) return false;
        stack.push_back(Json::array());
        return true;
    }
    bool EndArray(rapidjson::SizeType) { return close(); }
    // The container leaves the stack before add runs, so that add sees its parent on top, or an
    // empty stack for the root.
    bool close() {
        Json v = std::move(stack.back());
        stack.pop_back();
        return add(std::move(v));
    }
};

void write_string(QByteArray& out, const QString& s) {
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    for (char c : utf8) {
        // Plain char may be signed; without the cast the bytes of non-ASCII characters could be
        // negative and pass for control characters.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (u < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", u);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

}  // namespace

std::optional<Json> Json::parse(const QByteArray& utf8, const std::function<bool()>& stop) {
    // A byte-order mark makes the text invalid JSON. The reader takes a NUL
    // byte for the end of the text and would accept whatever precedes it.
    if (utf8.startsWith("\xEF\xBB\xBF") || utf8.contains('\0')) return std::nullopt;
    rapidjson::Reader reader;
    rapidjson::MemoryStream in(utf8.constData(), static_cast<size_t>(utf8.size()));
    Builder builder(utf8, in, stop);
    // Full precision rounds decimals to the nearest double, which the round trip with format_real
    // depends on.
    constexpr unsigned flags = rapidjson::kParseNanAndInfFlag | rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseFullPrecisionFlag;
    if (reader.Parse<flags>(in, builder).IsError() || !builder.root) return std::nullopt;
    return std::move(builder.root);
}

QByteArray format_real(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // The shortest form of a double takes at most 24 characters, so the buffer suffices. to_chars
    // writes no ending NUL; the length comes from res.ptr.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    QByteArray text(buf, static_cast<qsizetype>(res.ptr - buf));
    // 3.0 comes out as "3" and would be read back as an integer, so it becomes "3.0"; "1e+20"
    // already reads as a real.
    if (!text.contains('.') && !text.contains('e')) text += ".0";
    return text;
}

QByteArray Json::dump(bool pretty, const char* newline) const {
    QByteArray out;
    write(out, pretty, newline, 0);
    return out;
}

void Json::write(QByteArray& out, bool pretty, const char* newline, int level) const {
    auto indent = [&](int lv) {
        if (!pretty) return;
        out += newline;
        out += QByteArray(lv * 2, ' ');
    };
    // type() is the index of the alternative held in v_, so the enumerators of Type must keep the
    // order of the variant's types.
    switch (type()) {
    case Type::Null: out += "null"; break;
    case Type::Bool: out += as_bool() ? "true" : "false"; break;
    case Type::Int: out += QByteArray::number(static_cast<qlonglong>(as_int())); break;
    case Type::Real: out += format_real(std::get<double>(v_)); break;
    case Type::String: write_string(out, as_string()); break;
    case Type::Array: {
        const auto& a = as_array();
        if (a.empty()) {
            out += "[]";
            break;
        }
        out += '[';
        for (size_t i = 0; i < a.size(); ++i) {
            if (i) out += pretty ? "," : ",";
            indent(level + 1);
            a[i].write(out, pretty, newline, level + 1);
        }
        // The closing bracket goes back to the container's own level. Empty containers have left
        // before this, so they stay on one line as "[]".
        indent(level);
        out += ']';
        break;
    }
    case Type::Object: {
        const auto& o = as_object();
        if (o.empty()) {
            out += "{}";
            break;
        }
        out += '{';
        for (size_t i = 0; i < o.size(); ++i) {
            if (i) out += ',';
            indent(level + 1);
            write_string(out, o[i].first);
            out += pretty ? ": " : ":";
            o[i].second.write(out, pretty, newline, level + 1);
        }
        indent(level);
        out += '}';
        break;
    }
    }
}

}  // namespace sonaro
