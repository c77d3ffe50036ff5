/*
 * Parses JSON text into a JsonValue tree and writes a tree back as compact text. The nlohmann SAX
 * parser calls SaxToDom, which limits nesting and forwards the events to a JsonDomBuilder; the
 * builder keeps a stack of open containers and attaches each new value to the innermost one.
 * Objects keep keys and items as parallel lists in arrival order, so duplicate keys survive
 * parsing and the reader of the tree decides about them.
 */
#include "vorn_persistence_core/json.hpp"
#include <result/json_string.hpp>

#include <cstdio>
#include <nlohmann/json.hpp>

namespace vorn::persistence {
namespace {

// Feeds the reader's events into a JsonDomBuilder, bounding the nesting depth.
class SaxToDom {
  public:
    explicit SaxToDom(int depth_limit) : depth_limit_(depth_limit) {}

    bool null() { return put(JsonValue{}); }
    bool boolean(bool b) { return put(JsonValue::from_bool(b)); }
    // Non-negative numbers become Unsigned, so a Signed value from a parse is negative. The
    // manifest's read_u64 relies on this by testing the type alone.
    bool number_integer(std::int64_t n) {
        if (n >= 0) return put(JsonValue::from_unsigned(static_cast<std::uint64_t>(n)));
        JsonValue v;
        v.type = JsonValue::Type::Signed;
        v.signed_number = n;
        return put(std::move(v));
    }
    bool number_unsigned(std::uint64_t n) { return put(JsonValue::from_unsigned(n)); }
    // Integers too large for 64 bits also arrive here, such as 18446744073709551616, and so are
    // not of an integer type in the tree.
    bool number_float(double d, const std::string&) {
        JsonValue v;
        v.type = JsonValue::Type::Float;
        v.float_number = d;
        return put(std::move(v));
    }
    bool string(std::string& s) { return put(JsonValue::from_string(std::move(s))); }
    // Part of the interface the SAX parser expects; JSON text has no binary values.
    bool binary(nlohmann::json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) {
        if (!room()) return false;
        dom_.start_object();
        return true;
    }
    bool key(std::string& k) {
        dom_.key(std::move(k));
        return true;
    }
    bool end_object() {
        dom_.end_container();
        return true;
    }
    bool start_array(std::size_t) {
        if (!room()) return false;
        dom_.start_array();
        return true;
    }
    bool end_array() {
        dom_.end_container();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        return fail(ex.what());
    }

    JsonValue take() { return dom_.take(); }
    const std::string& error() const { return error_; }

  private:
    bool fail(std::string message) {
        // The first message is kept, and returning false makes the parser stop.
        if (error_.empty()) error_ = std::move(message);
        return false;
    }
    bool put(JsonValue v) {
        dom_.scalar(std::move(v));
        return true;
    }
    // Asked before a container opens, so one beyond the limit is never built. The limit also
    // bounds the recursion of write_value on parsed trees.
    bool room() {
        if (dom_.depth() < depth_limit_) return true;
        return fail("nesting deeper than " + std::to_string(depth_limit_) + " levels");
    }

    int depth_limit_;
    JsonDomBuilder dom_;
    std::string error_;
};

void write_string(std::string& out, std::string_view s) {
    append_json_string(out, s);
}

void write_value(std::string& out, const JsonValue& v) {
    switch (v.type) {
        case JsonValue::Type::Null:
            out += "null";
            break;
        case JsonValue::Type::Bool:
            out += v.boolean ? "true" : "false";
            break;
        case JsonValue::Type::Unsigned:
            out += std::to_string(v.unsigned_number);
            break;
        case JsonValue::Type::Signed:
            out += std::to_string(v.signed_number);
            break;
        case JsonValue::Type::Float: {
            char buf[32];
            // 17 significant digits are enough for a finite double to read back as the same value:
            // 0.1 is written as 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", v.float_number);
            out += buf;
            break;
        }
        case JsonValue::Type::String:
            write_string(out, v.string);
            break;
        case JsonValue::Type::Array:
            out += '[';
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                if (i) out += ',';
                write_value(out, v.items[i]);
            }
            out += ']';
            break;
        case JsonValue::Type::Object:
            out += '{';
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                if (i) out += ',';
                // keys[i] belongs to items[i], so an object's two lists must have the same length;
                // JsonValue::add keeps them in step.
                write_string(out, v.keys[i]);
                out += ':';
                write_value(out, v.items[i]);
            }
            out += '}';
            break;
    }
}

}  // namespace

// Places a value as the root, as an object member under the pending key, or as the next array
// element, and returns its address in the tree. For {"a":[1]}, the object becomes the root, key()
// stores "a", the array is added under it and pushed on the stack, and 1 goes into the array. In
// an object, key() must come before each value.
JsonValue* JsonDomBuilder::put(JsonValue value) {
    started_ = true;
    if (stack_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    JsonValue& parent = *stack_.back();
    if (parent.is_object()) return &parent.add(std::move(pending_key_), std::move(value));
    return &parent.push(std::move(value));
}

void JsonDomBuilder::scalar(JsonValue value) {
    put(std::move(value));
}
void JsonDomBuilder::key(std::string key) {
    pending_key_ = std::move(key);
}
// Pointers into parents stay valid: a parent only grows while it is the innermost open
// container, and its open child is always its last element.
void JsonDomBuilder::start_object() {
    stack_.push_back(put(JsonValue::object()));
}
void JsonDomBuilder::start_array() {
    stack_.push_back(put(JsonValue::array()));
}
void JsonDomBuilder::end_container() {
    // An end without an open container is ignored.
    if (!stack_.empty()) stack_.pop_back();
}

// Hands over the tree and resets the builder. The stack must be cleared too, because its pointers
// refer to the tree that was moved out.
JsonValue JsonDomBuilder::take() {
    JsonValue out = std::move(root_);
    root_ = JsonValue{};
    stack_.clear();
    started_ = false;
    return out;
}

JsonValue JsonValue::from_bool(bool b) {
    JsonValue v;
    v.type = Type::Bool;
    v.boolean = b;
    return v;
}
JsonValue JsonValue::from_unsigned(std::uint64_t n) {
    JsonValue v;
    v.type = Type::Unsigned;
    v.unsigned_number = n;
    return v;
}
JsonValue JsonValue::from_string(std::string s) {
    JsonValue v;
    v.type = Type::String;
    v.string = std::move(s);
    return v;
}
JsonValue JsonValue::array() {
    JsonValue v;
    v.type = Type::Array;
    return v;
}
JsonValue JsonValue::object() {
    JsonValue v;
    v.type = Type::Object;
    return v;
}

// Appends without looking for an existing key. The returned reference may become invalid at the
// next add to the same object.
JsonValue& JsonValue::add(std::string key, JsonValue value) {
    keys.push_back(std::move(key));
    items.push_back(std::move(value));
    return items.back();
}

JsonValue& JsonValue::push(JsonValue value) {
    items.push_back(std::move(value));
    return items.back();
}

// Searches from the back, so the last duplicate wins: in {"a":1,"a":2}, "a" finds 2. The pointer
// refers into this value and is null when there is no match.
const JsonValue* JsonValue::find(std::string_view key) const {
    for (std::size_t i = keys.size(); i-- > 0;) {
        if (keys[i] == key) return &items[i];
    }
    return nullptr;
}

// Words for error texts. Both integer types share one name, so the caller's "expected" part has to
// explain a refused negative number.
const char* JsonValue::type_name() const {
    switch (type) {
        case Type::Null:
            return "null";
        case Type::Bool:
            return "boolean";
        case Type::Unsigned:
        case Type::Signed:
            return "integer";
        case Type::Float:
            return "floating-point number";
        case Type::String:
            return "string";
        case Type::Array:
            return "array";
        case Type::Object:
            return "object";
    }
    return "value";
}

Result<JsonValue> parse_json(std::string_view text, int depth_limit) {
    SaxToDom builder(depth_limit);
    // The final argument makes the parser strict: anything but whitespace after the first value is
    // an error.
    bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
    if (!ok) return err(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return builder.take();
}

std::string write_json(const JsonValue& value) {
    std::string out;
    write_value(out, value);
    return out;
}

}  // namespace vorn::persistence
