/*
 * Converts an animation clip to and from two forms, a compact little-endian binary and indented
 * JSON text. The binary side runs through a cursor that remembers its first fault, so decoding is
 * written as a straight run of reads and turned into an error once at the end. The JSON side
 * parses the text into a DOM, then copies the fields out of it, with helpers that throw on a wrong
 * shape and one catch point that makes the error. Field order is shared knowledge: the binary
 * reader, the binary writer and the size calculation must change together, as must the JSON names
 * and the enum values.
 */
#include "vorn_animation/anim_asset.hpp"
#include <result/json_string.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

namespace vorn::animation {
namespace {

// A corrupt count must not reserve more than this before the input runs out.
constexpr std::size_t kMaxReserveBytes = 1u << 20;

// Decodes one sequence per round: the lead byte gives the length and the top bits of the code
// point, and each continuation byte adds six more bits. Empty text is valid.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Has to come before the continuation bytes are read, since a sequence cut off by the end
        // of the text would be read past it.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The table is indexed by sequence length. C0 80 decodes to 0, below the 0x80 that two
        // bytes must reach, and ED A0 80 decodes to 0xD800, a surrogate; both are refused.
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// A cursor over bytes it does not own, so the input must outlive it. After a fault each number
// reads as 0 and each text or list comes back empty, which lets callers check failed() late; loops
// driven by a count from the input must still test it on every round.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Every read fails on the first shortfall and keeps the first fault's description.
    bool failed() const { return !fault_.empty(); }
    const std::string& fault() const { return fault_; }

    // Least significant byte first. take() has already moved the cursor, so the value lies in the
    // 8 bytes behind at_, and the loop starts from the highest one: 01 02 followed by six zeros
    // gives 0x0201 = 513.
    std::uint64_t u64() {
        std::uint64_t value = 0;
        if (take(8)) {
            for (int k = 7; k >= 0; --k)
                value = value << 8 | bytes_[at_ - 8 + static_cast<std::size_t>(k)];
        }
        return value;
    }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        if (take(4)) {
            for (int k = 3; k >= 0; --k)
                value = value << 8 | bytes_[at_ - 4 + static_cast<std::size_t>(k)];
        }
        return value;
    }
    // Copies the bit pattern, so NaN and infinities in the input pass through without a fault.
    float f32() {
        const std::uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::string text() {
        const std::uint64_t length = u64();
        // The length is checked against the remaining input before the string is built, so a
        // corrupt length cannot cause a huge allocation.
        if (failed() || !take(length)) return {};
        std::string value(reinterpret_cast<const char*>(bytes_.data() + at_ - length),
                          static_cast<std::size_t>(length));
        // The text is still returned when it is malformed; the recorded fault is what makes
        // from_bytes discard it.
        if (!valid_utf8(value)) fail("invalid UTF-8 in a text");
        return value;
    }
    template <class Enum>
    Enum tag(const char* what) {
        const std::uint32_t value = u32();
        // 2 is the highest value of both ChannelPath and Interpolation. Adding a value to either
        // enum means raising this bound and rewording the message.
        if (!failed() && value > 2)
            fail(std::string("invalid ") + what + " tag " + std::to_string(value) +
                 ", expected 0, 1 or 2");
        return static_cast<Enum>(value);
    }
    std::vector<float> floats() {
        const std::uint64_t count = u64();
        std::vector<float> values;
        if (failed()) return values;
        // The cap limits only the up-front reservation, to 262144 floats; a longer list that is
        // really present still grows past it.
        values.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(count, kMaxReserveBytes / sizeof(float))));
        // Stops at the first shortfall, whatever the count claims. The 0 appended by the failing
        // read does not matter, because the whole clip is dropped on a fault.
        for (std::uint64_t k = 0; k < count && !failed(); ++k)
            values.push_back(f32());
        return values;
    }
    // Same cap for lists of larger records: the byte limit is divided by the size of T, so the
    // reservation stays within 1 MiB for whatever type is listed.
    template <class T>
    void reserve_for(std::vector<T>& values, std::uint64_t count) {
        values.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxReserveBytes / sizeof(T))));
    }

  private:
    bool take(std::uint64_t count) {
        if (failed()) return false;
        // Compares with what is left instead of adding count to at_, which could wrap for a count
        // near 2^64. The subtraction cannot go below zero because at_ never passes the end.
        if (count > bytes_.size() - at_) {
            fail("unexpected end of input");
            return false;
        }
        at_ += static_cast<std::size_t>(count);
        return true;
    }
    void fail(std::string description) {
        // Later faults are ignored, so the message names the first cause. An empty description
        // would not register, since failed() tests this string.
        if (fault_.empty()) fault_ = std::move(description);
    }

    std::span<const std::uint8_t> bytes_;
    // Offset of the next unread byte; it moves only when take() succeeds.
    std::size_t at_ = 0;
    std::string fault_;
};

// The counterpart of Reader: each method writes the layout that the Reader method of the same name
// expects. Shifting the values out byte by byte makes the output independent of the machine's byte
// order.
class Writer {
  public:
    // The size is only a reservation; a wrong one costs a regrowth or spare memory and does not
    // alter the output.
    explicit Writer(std::size_t size) { bytes_.reserve(size); }
    void u64(std::uint64_t value) {
        for (int k = 0; k < 8; ++k)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    }
    void u32(std::uint32_t value) {
        for (int k = 0; k < 4; ++k)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    }
    void f32(float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        u32(bits);
    }
    // The length counts bytes, not characters. The bytes go out unchecked, so the text must
    // already be valid UTF-8 for Reader::text to accept it again.
    void text(std::string_view value) {
        u64(value.size());
        bytes_.insert(bytes_.end(), value.begin(), value.end());
    }
    void floats(const std::vector<float>& values) {
        u64(values.size());
        for (float value : values)
            f32(value);
    }
    // Moves the buffer out, so this is the last call on a writer.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// Adds up what to_bytes writes: 8 for each length or count, 4 for each float or tag. A clip named
// "a" without channels or bones takes 8 + 1 + 4 + 8 + 8 = 29 bytes; a channel on "hip" with one
// time and three values adds 8 + 3 + 4 + 8 + 4 + 8 + 12 + 4 = 51.
std::size_t encoded_size(const AnimAsset& clip) {
    std::size_t size = 8 + clip.name.size() + 4 + 8 + 8;
    for (const AnimAssetChannel& channel : clip.channels)
        size += 8 + channel.target_bone.size() + 4 + 8 + 4 * channel.keyframes_in.size() + 8 +
                4 * channel.keyframes_out.size() + 4;
    for (const std::string& bone : clip.bone_names)
        size += 8 + bone.size();
    return size;
}

// ---- JSON ----

const char* interpolation_name(Interpolation interpolation) {
    // These spellings must equal those in kInterpolationNames, or the JSON written here would be
    // refused on reading.
    switch (interpolation) {
        case Interpolation::Linear:
            return "Linear";
        case Interpolation::Step:
            return "Step";
        case Interpolation::CubicSpline:
            return "CubicSpline";
    }
    return "Linear";
}

void write_string(std::string& out, std::string_view text) {
    append_json_string(out, text);
}

// The shortest text that reads back to the same 32-bit value; whole numbers keep ".0".
void write_float(std::string& out, float value) {
    // JSON has no notation for NaN or infinity. read_number does not take null for a number, so a
    // clip holding such a value is written but refused when read back.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // The error code is not tested because the shortest form of a float is far shorter than 32
    // characters.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    out += text;
    // 1 becomes "1.0", while "0.5" and "1e+20" already show that they are floating-point and stay
    // as they are.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void indent(std::string& out, int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// `level` is the depth of the line that holds the closing bracket; elements go one deeper. `write`
// must append to the same `out`, as the commas and line breaks are placed around what it adds.
template <class T, class Write>
void write_array(std::string& out, const std::vector<T>& values, int level, Write write) {
    if (values.empty()) {
        out += "[]";
        return;
    }
    out.push_back('[');
    for (std::size_t k = 0; k < values.size(); ++k) {
        indent(out, level + 1);
        write(values[k]);
        if (k + 1 < values.size()) out.push_back(',');
    }
    indent(out, level);
    out.push_back(']');
}

using Json = nlohmann::json;

// The DOM builder with two changes: a key repeated within one object stops the parse, and a
// float keeps the 32-bit value nearest its own digits (rounding through a double first can land
// one step off).
class ClipJsonReader : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    // The `true` makes the base throw on a syntax error. A plain false from the parse therefore
    // means that a handler here stopped it.
    explicit ClipJsonReader(Json& root) : Base(root, true) {}

    bool start_object(std::size_t elements) {
        // One set of seen keys per open object, so the same key may appear in sibling or nested
        // objects, such as "path" in every channel.
        keys_.emplace_back();
        return Base::start_object(elements);
    }
    bool end_object() {
        keys_.pop_back();
        return Base::end_object();
    }
    bool key(std::string& name) {
        // A key arrives only inside an object, so the stack is not empty here. Returning false
        // ends the parse, and `duplicate` tells the caller why.
        if (!keys_.back().insert(name).second) {
            duplicate = name;
            return false;
        }
        return Base::key(name);
    }
    bool number_float(double value, const std::string& text) {
        float narrow = 0.0f;
        // Parses the token's own digits as a float. Widening the result to double is exact, so the
        // later get<float>() returns the same value. If the digits do not fit a float, the double
        // from the library stays.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), narrow);
        if (ec == std::errc() && end == text.data() + text.size())
            value = static_cast<double>(narrow);
        return Base::number_float(value, text);
    }

    std::optional<std::string> duplicate;

  private:
    std::vector<std::set<std::string>> keys_;
};

// Thrown by the read helpers below and caught in anim_asset_from_json. It does not derive from
// std::exception, so it needs a catch clause of its own.
struct JsonFault {
    std::string description;
};

std::string json_type(const Json& value) {
    return value.is_number() ? "number" : value.type_name();
}

// Reads a record given as an object (keys in any order, unknown keys skipped, every field
// required) or as an array of its fields in declaration order.
std::vector<const Json*> record_fields(const Json& value, const char* record,
                                       std::initializer_list<const char*> fields,
                                       const std::string& where) {
    // The result points into `value`, which must outlive it. Slot k belongs to the k-th name in
    // `fields` for both forms of the record, and callers rely on that order when they index it.
    std::vector<const Json*> found(fields.size(), nullptr);
    if (value.is_array()) {
        // The array form carries no names, so its length must match exactly; a missing or extra
        // element would leave the positions ambiguous.
        if (value.size() != fields.size())
            throw JsonFault{"invalid length " + std::to_string(value.size()) + ", expected " +
                            std::string(record) + " with " + std::to_string(fields.size()) +
                            " elements at " + where};
        for (std::size_t k = 0; k < fields.size(); ++k)
            found[k] = &value[k];
        return found;
    }
    if (!value.is_object())
        throw JsonFault{"invalid type: " + json_type(value) + ", expected " + record + " at " +
                        where};
    std::size_t k = 0;
    for (const char* field : fields) {
        const auto member = value.find(field);
        if (member == value.end())
            throw JsonFault{std::string("missing field `") + field + "` at " + where};
        found[k++] = &*member;
    }
    return found;
}

std::string read_text(const Json& value, const std::string& where) {
    if (!value.is_string())
        throw JsonFault{"invalid type: " + json_type(value) + ", expected a string at " + where};
    return value.get<std::string>();
}

float read_number(const Json& value, const std::string& where) {
    if (!value.is_number())
        throw JsonFault{"invalid type: " + json_type(value) + ", expected a number at " + where};
    // Accepts integers as well as fractions, so a hand-written 2 reads the same as 2.0.
    return value.get<float>();
}

const Json& read_array(const Json& value, const std::string& where) {
    if (!value.is_array())
        throw JsonFault{"invalid type: " + json_type(value) + ", expected a sequence at " + where};
    return value;
}

std::vector<float> read_floats(const Json& value, const std::string& where) {
    std::vector<float> values;
    const Json& array = read_array(value, where);
    values.reserve(array.size());
    // The index goes into the location, so a fault names its exact place, for example
    // "channels[2].keyframes_in[5]".
    for (std::size_t k = 0; k < array.size(); ++k)
        values.push_back(read_number(array[k], where + "[" + std::to_string(k) + "]"));
    return values;
}

// A variant is its exact name, or an object whose only key names it with a null value.
template <class Enum, std::size_t N>
Enum read_variant(const Json& value, const char* (&names)[N], const std::string& where) {
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        name = value.begin().key();
    } else {
        throw JsonFault{"invalid type: " + json_type(value) + ", expected a variant name at " +
                        where};
    }
    // The position in `names` becomes the enum value, and the match is case-sensitive: "Step" is
    // at index 1 and gives Interpolation::Step, while "step" is refused.
    for (std::size_t k = 0; k < N; ++k)
        if (name == names[k]) return static_cast<Enum>(k);
    std::string expected;
    for (std::size_t k = 0; k < N; ++k)
        expected += std::string(k ? ", " : "") + "`" + names[k] + "`";
    throw JsonFault{"unknown variant `" + name + "`, expected one of " + expected + " at " + where};
}

// Both tables must follow the numeric order of their enums, because read_variant casts the index.
// The path names must also match what channel_path_name returns, which to_json writes.
const char* kPathNames[] = {"Translation", "Rotation", "Scale"};
const char* kInterpolationNames[] = {"Linear", "Step", "CubicSpline"};

// The name list fixes the element order of the array form as well as the meaning of fields[0] to
// fields[4], so both have to be changed together. The lengths of the two keyframe lists are not
// compared here.
AnimAssetChannel read_channel(const Json& value, const std::string& where) {
    const auto fields = record_fields(
        value, "struct AnimAssetChannel",
        {"target_bone", "path", "keyframes_in", "keyframes_out", "interpolation"}, where);
    AnimAssetChannel channel;
    channel.target_bone = read_text(*fields[0], where + ".target_bone");
    channel.path = read_variant<ChannelPath>(*fields[1], kPathNames, where + ".path");
    channel.keyframes_in = read_floats(*fields[2], where + ".keyframes_in");
    channel.keyframes_out = read_floats(*fields[3], where + ".keyframes_out");
    channel.interpolation =
        read_variant<Interpolation>(*fields[4], kInterpolationNames, where + ".interpolation");
    return channel;
}

AnimAsset read_clip(const Json& value) {
    // Missing fields are reported before any value is looked at; after that the fields are read in
    // order and the first bad one ends the read.
    const auto fields = record_fields(value, "struct AnimAsset",
                                      {"name", "duration", "channels", "bone_names"}, "the clip");
    AnimAsset clip;
    clip.name = read_text(*fields[0], "name");
    clip.duration = read_number(*fields[1], "duration");
    const Json& channels = read_array(*fields[2], "channels");
    clip.channels.reserve(channels.size());
    for (std::size_t k = 0; k < channels.size(); ++k)
        clip.channels.push_back(read_channel(channels[k], "channels[" + std::to_string(k) + "]"));
    const Json& bones = read_array(*fields[3], "bone_names");
    clip.bone_names.reserve(bones.size());
    for (std::size_t k = 0; k < bones.size(); ++k)
        clip.bone_names.push_back(read_text(bones[k], "bone_names[" + std::to_string(k) + "]"));
    return clip;
}

}  // namespace

Result<AnimAsset> AnimAsset::from_bytes(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    AnimAsset clip;
    clip.name = in.text();
    clip.duration = in.f32();
    const std::uint64_t channels = in.u64();
    if (!in.failed()) in.reserve_for(clip.channels, channels);
    // The count comes from the input and may be absurdly large, so the fault test is what ends the
    // loop once the bytes run out.
    for (std::uint64_t k = 0; k < channels && !in.failed(); ++k) {
        AnimAssetChannel channel;
        channel.target_bone = in.text();
        channel.path = in.tag<ChannelPath>("path");
        channel.keyframes_in = in.floats();
        channel.keyframes_out = in.floats();
        channel.interpolation = in.tag<Interpolation>("interpolation");
        clip.channels.push_back(std::move(channel));
    }
    const std::uint64_t bones = in.failed() ? 0 : in.u64();
    if (!in.failed()) in.reserve_for(clip.bone_names, bones);
    for (std::uint64_t k = 0; k < bones && !in.failed(); ++k)
        clip.bone_names.push_back(in.text());
    // The single point where a fault becomes an error; a partly filled clip never leaves the
    // function. Bytes left over after the last bone name are not looked at.
    if (in.failed()) return make_error("AnimAsset binary deserialization failed: " + in.fault());
    return clip;
}

Result<AnimAsset> AnimAsset::from_bytes(std::string_view bytes) {
    // Views the same storage without copying it; the clip that comes back owns its data.
    return from_bytes(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Must write the fields in exactly the order from_bytes reads them, since the format has no names
// or markers to resynchronise on.
std::vector<std::uint8_t> AnimAsset::to_bytes() const {
    Writer out(encoded_size(*this));
    out.text(name);
    out.f32(duration);
    out.u64(channels.size());
    for (const AnimAssetChannel& channel : channels) {
        out.text(channel.target_bone);
        // The numeric enum values are part of the stored format, so renumbering ChannelPath or
        // Interpolation would change the meaning of existing data.
        out.u32(static_cast<std::uint32_t>(channel.path));
        out.floats(channel.keyframes_in);
        out.floats(channel.keyframes_out);
        out.u32(static_cast<std::uint32_t>(channel.interpolation));
    }
    out.u64(bone_names.size());
    for (const std::string& bone : bone_names)
        out.text(bone);
    return out.take();
}

std::string AnimAsset::to_json() const {
    std::string out = "{";
    indent(out, 1);
    out += "\"name\": ";
    write_string(out, name);
    out += ",";
    indent(out, 1);
    out += "\"duration\": ";
    write_float(out, duration);
    out += ",";
    indent(out, 1);
    out += "\"channels\": ";
    // The level passed in is that of the key the list belongs to: a channel's braces sit at level
    // 2, its keys at 3, and the numbers at 4.
    const auto floats = [&](const std::vector<float>& values, int level) {
        write_array(out, values, level, [&](float value) { write_float(out, value); });
    };
    write_array(out, channels, 1, [&](const AnimAssetChannel& channel) {
        out += "{";
        indent(out, 3);
        out += "\"target_bone\": ";
        write_string(out, channel.target_bone);
        out += ",";
        indent(out, 3);
        // The name comes from a fixed set of plain words, so it is quoted directly instead of
        // going through write_string.
        out += "\"path\": \"" + std::string(channel_path_name(channel.path)) + "\",";
        indent(out, 3);
        out += "\"keyframes_in\": ";
        floats(channel.keyframes_in, 3);
        out += ",";
        indent(out, 3);
        out += "\"keyframes_out\": ";
        floats(channel.keyframes_out, 3);
        out += ",";
        indent(out, 3);
        out +=
            std::string("\"interpolation\": \"") + interpolation_name(channel.interpolation) + "\"";
        indent(out, 2);
        out += "}";
    });
    out += ",";
    indent(out, 1);
    out += "\"bone_names\": ";
    write_array(out, bone_names, 1, [&](const std::string& bone) { write_string(out, bone); });
    indent(out, 0);
    out += "}";
    return out;
}

Result<AnimAsset> anim_asset_from_json(std::string_view text) {
    constexpr const char* kPrefix = "AnimAsset JSON deserialization failed: ";
    Json root;
    ClipJsonReader reader(root);
    try {
        // The reader must be passed as its own type: sax_parse is a template over the handler, and
        // that is how the handlers redefined in ClipJsonReader are chosen over those of its base.
        if (!Json::sax_parse(text, &reader)) {
            if (reader.duplicate)
                return make_error(std::string(kPrefix) + "duplicate field `" + *reader.duplicate +
                                  "`");
            return make_error(std::string(kPrefix) + "the document could not be read");
        }
        // Stays inside the try block because read_clip reports a wrong shape by throwing.
        return read_clip(root);
    } catch (const nlohmann::json::exception& fault) {
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest names the place.
        std::string_view what = fault.what();
        if (const auto close = what.find("] "); close != std::string_view::npos)
            what.remove_prefix(close + 2);
        return make_error(std::string(kPrefix) + std::string(what));
    } catch (const JsonFault& fault) {
        return make_error(std::string(kPrefix) + fault.description);
    }
}

}  // namespace vorn::animation
