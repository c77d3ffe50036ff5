/*
 * Reads a material's text line by line into a MaterialDefinition and registers library materials
 * from such texts. An unindented line sets a top-level field or opens a section; indented lines
 * and list items go to the handler of the open section. The reader carries the section, the
 * texture slot and the binding index from line to line, so lines must arrive in file order. An
 * unusable value costs only its own entry, while a text without a shader yields no material at
 * all.
 */
#include "vorn_engine/material_file.hpp"

#include "vorn_engine/text_fields.hpp"

#include <siphash/text_cache.hpp>
#include <vorn_log/log.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

using detail::parse_float;
using detail::trim;

// Removes every quote at either end, not one matching pair, so an unbalanced quote disappears too.
std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '"')
        text.remove_suffix(1);
    return text;
}

// Callers check for a colon first: without one, npos + 1 wraps to 0 and the whole text would come
// back as both key and value. Only the first colon splits, so "a: b:c" gives the value "b:c".
std::pair<std::string_view, std::string_view> split_key(std::string_view text) {
    std::size_t colon = text.find(':');
    return {trim(text.substr(0, colon)), trim(text.substr(colon + 1))};
}

// Returns at least one piece, even for empty text, and keeps empty ones: "a,,b" gives three.
// Commas inside nested brackets or quotes split as well.
std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (true) {
        std::size_t comma = text.find(',');
        pieces.push_back(trim(text.substr(0, comma)));
        if (comma == std::string_view::npos) return pieces;
        text.remove_prefix(comma + 1);
    }
}

// from_chars takes no leading plus, so one is removed here and a second is refused. The whole text
// must be a number in range: "12px", "1.5", an overflow, or "-1" for an unsigned type give
// nothing.
template <class T>
std::optional<T> parse_integer(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "{ a: 1, b: 2 }" as (key, value) pairs; pieces without a colon are kept with no value.
std::vector<std::pair<std::string_view, std::optional<std::string_view>>> brace_pairs(
    std::string_view text) {
    while (!text.empty() && text.front() == '{')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '}')
        text.remove_suffix(1);
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> pairs;
    // An empty "{}" still yields one pair with an empty key and no value, which is why callers
    // skip pairs without a value.
    for (std::string_view piece : split_commas(trim(text))) {
        std::size_t colon = piece.find(':');
        if (colon == std::string_view::npos) {
            pairs.emplace_back(piece, std::nullopt);
            continue;
        }
        pairs.emplace_back(trim(piece.substr(0, colon)), trim(piece.substr(colon + 1)));
    }
    return pairs;
}

// Words that cannot be a texture reference: nothing at all, or a plain true or false that only
// marks the entry.
bool is_flag_word(std::string_view value) {
    return value.empty() || value == "true" || value == "false";
}

// Collects the parts of one material as its lines go by. Entries are stored by key, so a repeated
// key keeps the last usable value.
struct Reader {
    std::string name, shader;
    std::optional<std::string> parent;
    bool builtin = false;
    // Shared by the properties, ints, bools and colors sections: the same key in two of them ends
    // up with the later value and its type.
    std::map<std::string, PropertyValue> properties;
    std::map<std::string, TextureSource> textures;
    std::map<std::uint32_t, std::string> bindings;
    MaterialRenderSettings render;

    // While this is empty, indented lines are read and ignored.
    std::string section;
    // The texture slot whose reference is expected on the following lines. It is set by a slot
    // line that names no reference itself, and cleared when a slot is given its reference inline.
    std::string pending_slot;
    // The binding that more deeply indented lines belong to; empty after a key that is not a
    // number or after a list item.
    std::optional<std::uint32_t> binding_index;

    void top_level(std::string_view key, std::string_view value) {
        static constexpr std::string_view kSections[] = {"ints",     "bools",    "colors",
                                                         "textures", "bindings", "render",
                                                         "keywords", "features", "description"};
        // Both names open the same section, so floats may hold vectors and booleans too.
        if (key == "properties" || key == "floats") {
            section = "properties";
            return;
        }
        // Keywords, features and description are listed only so that they raise no warning; entry
        // has no branch for them and their lines are ignored.
        for (std::string_view known : kSections)
            if (key == known) {
                section = std::string(known);
                return;
            }
        if (key == "name")
            name = std::string(value);
        else if (key == "shader")
            shader = std::string(strip_quotes(value));
        else if (key == "builtin")
            builtin = value == "true";
        else if (key == "parent")
            parent = std::string(value);
        // Any other top-level key closes the open section, so indented lines below it cannot land
        // in the previous one. The warning is kept for keys with no value, which look like a
        // section header.
        section.clear();
        if (value.empty())
            VORN_WARN(
                "[material] unknown section '{}' — its contents are ignored. Known sections: "
                "properties/floats, ints, bools, colors, textures, bindings, render, keywords, "
                "features.",
                key);
    }

    void property(std::string_view key, std::string_view value) {
        PropertyValue result;
        if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
            std::vector<std::string_view> pieces;
            // Empty pieces are left out, so a trailing comma does no harm: "[1, 2,]" is a Vec2.
            for (std::string_view piece : split_commas(value.substr(1, value.size() - 2)))
                if (!piece.empty()) pieces.push_back(piece);
            std::vector<float> numbers;
            for (std::string_view piece : pieces)
                if (auto number = parse_float(piece)) numbers.push_back(*number);
            // Comparing the two counts catches a bad component; without it "[1, x, 3]" would
            // quietly become the Vec2 (1, 3).
            if (numbers.size() < pieces.size()) {
                VORN_WARN(
                    "[material] property '{}' has unparseable vector component in {}; dropping "
                    "property",
                    key, value);
                return;
            }
            if (numbers.size() == 2)
                result.value = PropertyValue::Vec2{numbers[0], numbers[1]};
            else if (numbers.size() == 3)
                result.value = PropertyValue::Vec3{numbers[0], numbers[1], numbers[2]};
            else if (numbers.size() == 4)
                result.value = PropertyValue::Vec4{numbers[0], numbers[1], numbers[2], numbers[3]};
            else {
                VORN_WARN(
                    "[material] property '{}' has unsupported vector arity {} (expected 2/3/4); "
                    "dropping",
                    key, pieces.size());
                return;
            }
        } else if (auto number = parse_float(value)) {
            // Numbers are tried before booleans. A whole number such as 3 is stored as parse_float
            // returns it; only the ints section stores 32-bit integers.
            result.value = *number;
        } else if (value == "true" || value == "false") {
            result.value = value == "true";
        } else {
            VORN_WARN("[material] property '{}' has unparseable value '{}'; dropping", key, value);
            return;
        }
        // Reached only with a usable value, so a dropped one leaves an earlier entry for the same
        // key in place.
        properties[std::string(key)] = result;
    }

    void color(std::string_view key, std::string_view value) {
        // Only the brace form is a color; anything else is ignored without a warning.
        if (value.find('{') == std::string_view::npos) return;
        // Channels that are missing or unreadable stay at 1: "{ r: 0.5, g: 0 }" gives (0.5, 0, 1,
        // 1).
        PropertyValue::Vec4 rgba{1.0f, 1.0f, 1.0f, 1.0f};
        for (auto [channel, number_text] : brace_pairs(value)) {
            if (!number_text) continue;
            auto number = parse_float(*number_text);
            if (!number) continue;
            static constexpr std::string_view kChannels = "rgba";
            // The length test keeps a key such as "red" from matching by its first letter. The
            // position within "rgba" is also the index into the vector.
            if (channel.size() == 1 && kChannels.find(channel[0]) != std::string_view::npos)
                rgba[kChannels.find(channel[0])] = *number;
        }
        properties[std::string(key)] = PropertyValue{rgba};
    }

    // Handles both a slot line and the lines nested under it. After "albedo:" the slot is pending,
    // and "guid: abc" on the next line stores its source under "albedo". The nested keys are
    // tested first, since otherwise "guid" would be taken for a slot name.
    void texture(std::string_view key, std::string_view raw_value) {
        std::string_view value = strip_quotes(raw_value);
        const bool pending = !pending_slot.empty();
        if (pending && (key == "ref" || key == "guid" || key == "path" || key == "identity")) {
            textures[pending_slot] = parse_texture_source(std::string(value));
            return;
        }
        if (pending && (key == "__ref" || key == "__asset_ref") && !is_flag_word(value)) {
            textures[pending_slot] = parse_texture_source(std::string(value));
            return;
        }
        if (pending && (key == "scale" || key == "offset")) {
            VORN_WARN(
                "[material] texture slot '{}': '{}' has no effect — the textures.<slot>.{} UV "
                "form is not applied. Use the material's `uv_scale` / `uv_offset` properties "
                "instead.",
                pending_slot, key, key);
            return;
        }
        // Descriptive keys and a bare __asset_ref marker carry no reference, so they must not
        // become slots of their own.
        if (key == "name" || key == "type" || (key == "__asset_ref" && is_flag_word(value))) return;
        if (!value.empty() && value.front() == '{') {
            // A reference by identity beats one by path whatever their order, and within each kind
            // the first counts: "{ path: a.png, guid: 77 }" uses 77.
            std::optional<std::string_view> identity, path;
            for (auto [piece_key, piece_value] : brace_pairs(value)) {
                if (!piece_value) continue;
                std::string_view reference = strip_quotes(*piece_value);
                if (is_flag_word(reference)) continue;
                if (piece_key == "__ref" || piece_key == "__asset_ref" || piece_key == "guid" ||
                    piece_key == "ref") {
                    if (!identity) identity = reference;
                } else if (piece_key == "path" || piece_key == "identity") {
                    if (!path) path = reference;
                }
            }
            if (identity || path) {
                textures[std::string(key)] =
                    parse_texture_source(std::string(identity ? *identity : *path));
                pending_slot.clear();
            } else {
                // Braces without a usable reference, such as a "{" that continues on the next
                // lines, leave the slot waiting for one.
                pending_slot = std::string(key);
            }
            return;
        }
        if (value.empty()) {
            pending_slot = std::string(key);
            return;
        }
        textures[std::string(key)] = parse_texture_source(std::string(value));
        // Ends any wait, so a reference line that follows cannot overwrite an earlier slot.
        pending_slot.clear();
    }

    void render_entry(std::string_view key, std::string_view value) {
        if (key == "cull") {
            // Any other word, "back" included, gives 0.
            render.cull = value == "front"                                           ? 1
                          : value == "none" || value == "off" || value == "disabled" ? 2
                                                                                     : 0;
        } else if (key == "depth_write") {
            // Only the exact word "false" turns depth writes off.
            render.depth_write = value != "false";
        } else if (key == "type") {
            // An unrecognised type falls back to 0, the same as no match at all.
            render.transparency = value == "transparent" || value == "alpha" ? 2
                                  : value == "additive"                      ? 3
                                  : value == "cutout"                        ? 1
                                                                             : 0;
        } else if (key == "queue") {
            auto queue = parse_integer<std::int32_t>(value);
            // A queue that is not an integer leaves class and offset as they were.
            if (!queue) return;
            // 64-bit arithmetic: the priority of an extreme queue must not overflow.
            std::int64_t q = *queue;
            // The queue is split into a class and a distance from that class's base: 2450 gives
            // class 0 and offset 450, 3100 gives class 2 and offset 100, 4000 gives class 3 and
            // offset 0. Below 2000 the offset is negative, so 1000 gives -1000.
            std::int64_t base = q < 3000 ? 2000 : q < 4000 ? 3000 : 4000;
            render.queue_class = q < 3000 ? 0 : q < 4000 ? 2 : 3;
            render.queue_offset = static_cast<std::int32_t>(q - base);
        }
    }

    void binding_entry(std::string_view raw, std::string_view key, std::string_view value) {
        // Depth is judged on the untrimmed line: four spaces or two tabs mean a detail of the
        // binding above. "  3: lights" therefore equals "  3:" followed by "    buffer: lights".
        if (raw.starts_with("    ") || raw.starts_with("\t\t")) {
            if (binding_index && key == "buffer" && !value.empty())
                bindings[*binding_index] = std::string(strip_quotes(value));
            return;
        }
        // A key that is not a number empties the index, so the nested lines under it are ignored
        // instead of changing the previous binding.
        binding_index = parse_integer<std::uint32_t>(key);
        if (binding_index && !value.empty())
            bindings[*binding_index] = std::string(strip_quotes(value));
    }

    // Reads the list form: "- { group: 2, binding: 3, kind: storage, buffer: lights }" stores
    // "lights" under 3.
    void binding_item(std::string_view item) {
        // Cleared first, so that deeper lines after an item do not attach to a numbered binding
        // above it.
        binding_index.reset();
        while (!item.empty() &&
               (item.front() == '-' || item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        item = trim(item);
        if (item.size() < 2 || item.front() != '{' || item.back() != '}') return;
        std::optional<std::uint32_t> group, binding;
        std::optional<std::string> kind, buffer;
        for (auto [key, value] : brace_pairs(item.substr(1, item.size() - 2))) {
            if (!value) continue;
            std::string_view text = strip_quotes(*value);
            if (key == "group")
                group = parse_integer<std::uint32_t>(text);
            else if (key == "binding")
                binding = parse_integer<std::uint32_t>(text);
            else if (key == "kind")
                kind = std::string(text);
            else if (key == "buffer")
                buffer = std::string(text);
        }
        // Only storage buffers of group 2 are kept, and only with both an index and a buffer name.
        // Other items are left out without a warning; a missing group or kind compares unequal.
        if (group == 2u && kind == "storage" && binding && buffer) bindings[*binding] = *buffer;
    }

    // Sends an indented line to the handler of the open section. The raw line goes along because
    // bindings need its indentation.
    void entry(std::string_view raw, std::string_view key, std::string_view value) {
        if (section == "properties")
            property(key, value);
        else if (section == "ints") {
            if (auto number = parse_integer<std::int32_t>(value))
                properties[std::string(key)] = PropertyValue{*number};
            else
                VORN_WARN("[material] int property '{}' has non-integer value '{}'; dropping", key,
                          value);
        } else if (section == "bools") {
            if (value == "true" || value == "false")
                properties[std::string(key)] = PropertyValue{value == "true"};
            else
                VORN_WARN(
                    "[material] bool property '{}' has non-boolean value '{}'; expected true or "
                    "false; dropping",
                    key, value);
        } else if (section == "colors")
            color(key, value);
        else if (section == "textures")
            texture(key, value);
        else if (section == "render")
            render_entry(key, value);
        else if (section == "bindings")
            binding_entry(raw, key, value);
    }

    void line(std::string_view raw) {
        std::string_view t = trim(raw);
        // Only whole-line comments are skipped; a '#' further along stays part of the value.
        if (t.empty() || t.front() == '#') return;
        // Two spaces or a tab make a line indented; a single space still counts as top level.
        const bool indented = raw.starts_with("  ") || raw.starts_with("\t");
        // List items are recognised at any indentation and before keys are split, so an item at
        // the left margin does not close the bindings section.
        const bool item = t.front() == '-';
        if (!item && !indented) {
            if (t.find(':') == std::string_view::npos) return;
            auto [key, value] = split_key(t);
            top_level(key, value);
        } else if (item) {
            if (section == "bindings") binding_item(t);
        } else {
            if (t.find(':') == std::string_view::npos) return;
            auto [key, value] = split_key(t);
            entry(raw, key, value);
        }
    }
};

}  // namespace

std::optional<MaterialDefinition> parse_material_file(std::string_view text) {
    Reader reader;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // Drops the carriage return of a Windows line ending.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        reader.line(raw);
        // A last line without a newline has been read by now; stopping here also avoids stepping
        // past the end of the text.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // The shader is the one required field; an empty text ends here as well.
    if (reader.shader.empty()) return std::nullopt;
    MaterialDefinition definition;
    // The definition derives from the render settings, so they are assigned to that base in one
    // piece.
    static_cast<MaterialRenderSettings&>(definition) = reader.render;
    definition.name = std::move(reader.name);
    definition.shader = std::move(reader.shader);
    definition.parent = std::move(reader.parent);
    definition.builtin = reader.builtin;
    definition.properties = std::move(reader.properties);
    definition.textures = std::move(reader.textures);
    definition.bindings = std::move(reader.bindings);
    return definition;
}

// Returns how many files were registered. A file that fails is logged and skipped, and the others
// still go in.
std::size_t register_library_materials(MaterialRegistry& registry,
                                       const std::vector<LibraryMaterialFile>& files) {
    std::size_t registered = 0;
    // Every world registers the same library materials; each text is read once a process.
    static auto* read = new hash::TextCache<std::optional<MaterialDefinition>>(4096);
    for (const LibraryMaterialFile& file : files) {
        // The definition is a copy of the cached result, so the changes and the move below leave
        // the cache entry intact for the next world.
        std::optional<MaterialDefinition> definition =
            *read->get({file.text}, [&] { return parse_material_file(file.text); });
        if (!definition) {
            VORN_WARN("[material] library material '{}' names no shader; it is not registered",
                      file.identity);
            continue;
        }
        // The identity is the key: the file's own name is only its short name.
        definition->name = file.identity;
        // Set for every library material, whatever its text says.
        definition->builtin = true;
        if (auto stored = registry.register_material(std::move(*definition)); !stored) {
            VORN_WARN("[material] library material '{}' not registered: {}", file.identity,
                      stored.error());
            continue;
        }
        ++registered;
    }
    return registered;
}

}  // namespace vorn::engine
