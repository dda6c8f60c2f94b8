#include "base/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace sonaro {

const Json* Json::find(const QString& key) const {
    if (!is_object()) return nullptr;
    for (const auto& m : as_object())
        if (m.first == key) return &m.second;
    return nullptr;
}

Json* Json::find(const QString& key) {
    return const_cast<Json*>(static_cast<const Json*>(this)->find(key));
}

void Json::set(const QString& key, Json value) {
    if (!is_object()) v_ = Object{};
    if (Json* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    as_object().emplace_back(key, std::move(value));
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
constexpr size_t _MAX_DEPTH = 256;

// SAX handler that builds a Json tree with a stack of open containers.
struct _Builder {
    std::vector<Json> stack;
    std::vector<QString> keys;
    std::optional<Json> root;

    bool add(Json v) {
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
        if (u > static_cast<uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return add(Json(static_cast<double>(u)));
        return add(Json(static_cast<std::int64_t>(u)));
    }
    bool Double(double d) { return add(Json(d)); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        return add(Json(QString::fromUtf8(s, static_cast<qsizetype>(n))));
    }
    bool StartObject() {
        if (stack.size() >= _MAX_DEPTH) return false;
        stack.push_back(Json::object());
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        keys.push_back(QString::fromUtf8(s, static_cast<qsizetype>(n)));
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() {
        if (stack.size() >= _MAX_DEPTH) return false;
        stack.push_back(Json::array());
        return true;
    }
    bool EndArray(rapidjson::SizeType) { return close(); }
    bool close() {
        Json v = std::move(stack.back());
        stack.pop_back();
        return add(std::move(v));
    }
};

void _write_string(QByteArray& out, const QString& s) {
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    for (char c : utf8) {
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

std::optional<Json> Json::parse(const QByteArray& utf8) {
    // A byte-order mark makes the text invalid JSON.
    if (utf8.startsWith("\xEF\xBB\xBF")) return std::nullopt;
    _Builder builder;
    rapidjson::Reader reader;
    rapidjson::MemoryStream in(utf8.constData(), static_cast<size_t>(utf8.size()));
    constexpr unsigned flags = rapidjson::kParseNanAndInfFlag | rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseFullPrecisionFlag;
    if (reader.Parse<flags>(in, builder).IsError() || !builder.root) return std::nullopt;
    return std::move(builder.root);
}

QByteArray format_real(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    QByteArray text(buf, static_cast<qsizetype>(res.ptr - buf));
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
    switch (type()) {
    case Type::Null: out += "null"; break;
    case Type::Bool: out += as_bool() ? "true" : "false"; break;
    case Type::Int: out += QByteArray::number(static_cast<qlonglong>(as_int())); break;
    case Type::Real: out += format_real(std::get<double>(v_)); break;
    case Type::String: _write_string(out, as_string()); break;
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
            _write_string(out, o[i].first);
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
