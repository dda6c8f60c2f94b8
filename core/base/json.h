#pragma once
// A small JSON value that keeps member order, as the settings file and the
// media prober's output need. Parsing goes through RapidJSON (it accepts
// NaN, Infinity and -Infinity); writing is our own so that reals come out as
// the shortest text that reads back to the same value.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace sonaro {

class Json;

// The members of a JSON object in their order, with an index beside them
// once there are more than a few, so that a key is found in constant time
// however many members a prober's tags or a settings file hold. A key occurs
// once: adding a key that is present replaces its value in its place.
class JsonObject {
public:
    using Member = std::pair<QString, Json>;
    using const_iterator = std::vector<Member>::const_iterator;

    JsonObject() = default;
    JsonObject(std::initializer_list<Member> members);

    const_iterator begin() const { return members_.begin(); }
    const_iterator end() const { return members_.end(); }
    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    const Member& operator[](std::size_t i) const { return members_[i]; }

    const Json* find(const QString& key) const;
    Json* find(const QString& key);
    void set(const QString& key, Json value);
    // The same as set, under the name a vector of members would have.
    void emplace_back(const QString& key, Json value);

    friend bool operator==(const JsonObject& a, const JsonObject& b);

private:
    qsizetype position(const QString& key) const;

    std::vector<Member> members_;
    QHash<QString, qsizetype> index_;  // empty while the object is small
};

class Json {
public:
    enum class Type { Null, Bool, Int, Real, String, Array, Object };
    using Array = std::vector<Json>;
    using Member = JsonObject::Member;
    using Object = JsonObject;

    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool b) : v_(b) {}
    Json(int i) : v_(static_cast<std::int64_t>(i)) {}
    Json(std::int64_t i) : v_(i) {}
    Json(double d) : v_(d) {}
    Json(const QString& s) : v_(s) {}
    Json(const char* utf8) : v_(QString::fromUtf8(utf8)) {}
    Json(Array a) : v_(std::move(a)) {}
    Json(Object o) : v_(std::move(o)) {}

    static Json array() { return Json(Array{}); }
    static Json object() { return Json(Object{}); }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_int() const { return type() == Type::Int; }
    bool is_real() const { return type() == Type::Real; }
    bool is_number() const { return is_int() || is_real(); }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    bool as_bool() const { return std::get<bool>(v_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
    // Any number as a double.
    double as_number() const { return is_int() ? static_cast<double>(as_int()) : std::get<double>(v_); }
    const QString& as_string() const { return std::get<QString>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Object access; nullptr when this is no object or the key is missing.
    const Json* find(const QString& key) const;
    Json* find(const QString& key);
    // Sets a member, keeping its place when the key exists already.
    void set(const QString& key, Json value);
    // The member's text when it is a string, else an empty text.
    QString string_at(const QString& key) const;

    // Parses UTF-8 text. Besides standard JSON it takes the words NaN,
    // Infinity and -Infinity as numbers (no other spelling). nullopt for
    // invalid UTF-8, a byte-order mark, a NUL byte anywhere, containers
    // nested more than 256 deep, or anything that is not one complete JSON
    // value. A repeated key keeps the place of its first occurrence and the
    // value of its last. An integer beyond the 64-bit range is read as a
    // real. `stop`, when given, is asked now and then; when it says true the
    // parse gives up with nullopt (a deadline, a cancel event).
    static std::optional<Json> parse(const QByteArray& utf8, const std::function<bool()>& stop = {});

    // Indented (two spaces a level, one member or element a line) or compact
    // text; non-ASCII characters are written as themselves.
    QByteArray dump(bool pretty = true, const char* newline = "\n") const;

    friend bool operator==(const Json& a, const Json& b) { return a.v_ == b.v_; }

private:
    void write(QByteArray& out, bool pretty, const char* newline, int level) const;
    std::variant<std::monostate, bool, std::int64_t, double, QString, Array, Object> v_;
};

inline JsonObject::JsonObject(std::initializer_list<Member> members) {
    for (const Member& m : members) set(m.first, m.second);
}

inline void JsonObject::emplace_back(const QString& key, Json value) { set(key, std::move(value)); }

inline bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

// Shortest round-trip text of a real; a whole value keeps ".0";
// non-finite values are NaN, Infinity and -Infinity.
QByteArray format_real(double d);

}  // namespace sonaro
