#pragma once
// A small JSON value that keeps member order, as the settings file and the
// media prober's output need. Parsing goes through RapidJSON (it accepts
// NaN, Infinity and -Infinity); writing is our own so that reals come out as
// the shortest text that reads back to the same value.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace sonaro {

class Json {
public:
    enum class Type { Null, Bool, Int, Real, String, Array, Object };
    using Array = std::vector<Json>;
    using Member = std::pair<QString, Json>;
    using Object = std::vector<Member>;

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

    // Parses UTF-8 text. nullopt for invalid UTF-8, a byte-order mark,
    // containers nested more than 256 deep, or anything that is not one
    // complete JSON value. A repeated key keeps the
    // place of its first occurrence and the value of its last.
    static std::optional<Json> parse(const QByteArray& utf8);

    // Indented (two spaces a level, one member or element a line) or compact
    // text; non-ASCII characters are written as themselves.
    QByteArray dump(bool pretty = true, const char* newline = "\n") const;

    friend bool operator==(const Json& a, const Json& b) { return a.v_ == b.v_; }

private:
    void write(QByteArray& out, bool pretty, const char* newline, int level) const;
    std::variant<std::monostate, bool, std::int64_t, double, QString, Array, Object> v_;
};

// Shortest round-trip text of a real; a whole value keeps ".0";
// non-finite values are NaN, Infinity and -Infinity.
QByteArray format_real(double d);

}  // namespace sonaro
