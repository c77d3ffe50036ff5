// The material file reader against the files it meets: the library's own form, the inline
// and block texture forms, the render settings, bindings, and the lines it skips or warns on.

#include "vorn_engine/material_file.hpp"

#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::engine {
namespace {

// Parses the text and returns the messages logged at WARN level meanwhile, in order. The parse
// result goes to `out` when the caller wants it, empty if the parse made nothing.
std::vector<std::string> warnings_of(std::string_view text,
                                     std::optional<MaterialDefinition>* out = nullptr) {
    std::vector<std::string> lines;
    // The listener holds a reference to the local list, so it is taken off again before this
    // function returns.
    log::set_log_listener([&](const log::LogEntry& entry) {
        if (entry.level == "WARN") lines.push_back(entry.message);
    });
    auto parsed = parse_material_file(text);
    log::set_log_listener(nullptr);
    if (out != nullptr) *out = std::move(parsed);
    return lines;
}

// For texts that must parse. On failure it records the text and returns a default definition, so
// the test continues and its later checks fail on values instead of on an empty optional.
MaterialDefinition parse(std::string_view text) {
    auto parsed = parse_material_file(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : MaterialDefinition{};
}

// A missing key throws from at(), and a value of another type throws from std::get after the
// expectation has named the key; either way the test fails.
PropertyValue::Vec4 color(const MaterialDefinition& m, const std::string& key) {
    const auto& value = m.properties.at(key).value;
    EXPECT_TRUE(std::holds_alternative<PropertyValue::Vec4>(value)) << key;
    return std::get<PropertyValue::Vec4>(value);
}

// Folds the three outcomes into one string that is easy to compare: no such slot, a texture name,
// or a value that is not a name, such as the constant colour made from "color:1,0,0".
std::string texture(const MaterialDefinition& m, const std::string& slot) {
    auto found = m.textures.find(slot);
    if (found == m.textures.end()) return "<none>";
    if (auto* name = std::get_if<std::string>(&found->second.value)) return *name;
    return "<colour>";
}

TEST(MaterialFile, TheLibraryDefaultMaterialReadsWhole) {
    // The lines end in CR LF, so the exact comparisons below also prove that no carriage return
    // stays at the end of a value.
    const std::string text =
        "# the builtin default\r\n"
        "name: default\r\n"
        "shader: \"@builtin::shaders.pbr\"\r\n"
        "builtin: true\r\n"
        "render:\r\n"
        "  queue: 2000\r\n"
        "  type: opaque\r\n"
        "  cull: back\r\n"
        "  instancing: true\r\n"
        "floats:\r\n"
        "  roughness: 0.5\r\n"
        "  metallic: 0.0\r\n"
        "colors:\r\n"
        "  base_color: { r: 0.8, g: 0.2, b: 0.1, a: 1 }\r\n"
        "  emissive: { r: 0, g: 0, b: 0, a: 1 }\r\n"
        "textures:\r\n"
        "  base_color_texture:\r\n"
        "    ref: \"default:white\"\r\n";
    std::optional<MaterialDefinition> parsed;
    // An empty list means that each key of this text is accepted quietly, including `instancing`,
    // which has no check of its own below.
    EXPECT_TRUE(warnings_of(text, &parsed).empty());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "default");
    EXPECT_EQ(parsed->shader, "@builtin::shaders.pbr");
    EXPECT_TRUE(parsed->builtin);
    // Queue 2000 is the base of band 0, so the offset within the band is 2000 - 2000 = 0.
    EXPECT_EQ(parsed->queue_class, 0u);
    EXPECT_EQ(parsed->queue_offset, 0);
    EXPECT_EQ(parsed->cull, 0);
    EXPECT_EQ(parsed->transparency, 0);
    EXPECT_TRUE(parsed->depth_write);
    EXPECT_EQ(parsed->properties.at("roughness"), PropertyValue{0.5f});
    EXPECT_EQ(color(*parsed, "base_color"), (PropertyValue::Vec4{0.8f, 0.2f, 0.1f, 1.0f}));
    EXPECT_EQ(texture(*parsed, "base_color_texture"), "default:white");
}

// Three ways to lack a shader: no such line, a line without a value, and an empty quoted value.
// Each gives no definition.
TEST(MaterialFile, WithoutAShaderNothingIsMade) {
    EXPECT_FALSE(parse_material_file("name: x\nfloats:\n  a: 1\n"));
    std::optional<MaterialDefinition> parsed;
    // A key with nothing after its colon is read as a section heading, so the bare `shader:` is
    // reported as an unknown section and not as an empty shader.
    auto warnings = warnings_of("name: x\nshader:\n", &parsed);
    EXPECT_FALSE(parsed);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "[material] unknown section 'shader' — its contents are ignored. Known sections: "
              "properties/floats, ints, bools, colors, textures, bindings, render, keywords, "
              "features.");
    EXPECT_FALSE(parse_material_file("shader: \"\"\n"));
}

// Quotes are stripped from the shader but kept as part of the name. A change that treats both
// alike would alter the names under which materials are filed.
TEST(MaterialFile, ScalarLinesKeepOrLoseTheirQuotes) {
    MaterialDefinition m = parse("name: \"quoted\"\nshader: \"pbr\"\nparent: base\n");
    EXPECT_EQ(m.name, "\"quoted\"");
    EXPECT_EQ(m.shader, "pbr");
    EXPECT_EQ(m.parent, "base");
    EXPECT_FALSE(m.builtin);
    // A scalar key ends the section: the entry below it belongs to no section.
    m = parse("floats:\n  a: 1\nshader: pbr\n  b: 2\n");
    // The `floats` section ended at the shader line, so "b" has nowhere to go although it is
    // indented like an entry.
    EXPECT_TRUE(m.properties.contains("a"));
    EXPECT_FALSE(m.properties.contains("b"));
}

TEST(MaterialFile, IndentationDecidesEntryOrTopLevel) {
    // One space is a top-level line (an unknown key ends the section); two spaces or a tab an
    // entry.
    MaterialDefinition m = parse("shader: pbr\nfloats:\n  a: 1\n\tb: 2\n c: 3\n  d: 4\n");
    // Traced through: "a" has two spaces and "b" a tab, so both are entries. " c" has one space
    // and counts as an unknown top-level key, which closes `floats`, so "d" is lost despite its
    // two spaces.
    EXPECT_TRUE(m.properties.contains("a"));
    EXPECT_TRUE(m.properties.contains("b"));
    EXPECT_FALSE(m.properties.contains("c"));
    EXPECT_FALSE(m.properties.contains("d"));
}

TEST(MaterialFile, PropertyValuesByTable) {
    struct Case {
        std::string line;
        std::optional<PropertyValue> expected;
        std::string warning;  // empty: none
    };
    // A blank vector component is skipped, so [1, , 0.5] is a pair, while an unreadable one drops
    // the whole property. Arity is counted after the skipping: [] is 0 and [7] is 1, both refused.
    // A bare `true` becomes a bool even though the key usually holds a number, and -1.5e2 reads as
    // -150.
    const std::vector<Case> cases = {
        {"metallic: 1", PropertyValue{1.0f}, ""},
        {"metallic: true", PropertyValue{true}, ""},
        {"metallic: yes", std::nullopt,
         "[material] property 'metallic' has unparseable value 'yes'; dropping"},
        {"v: [1, , 0.5]", PropertyValue{PropertyValue::Vec2{1.0f, 0.5f}}, ""},
        {"v: [1, 2, 3]", PropertyValue{PropertyValue::Vec3{1, 2, 3}}, ""},
        {"v: [1,2,3,4]", PropertyValue{PropertyValue::Vec4{1, 2, 3, 4}}, ""},
        {"v: [1, x, 0.5]", std::nullopt,
         "[material] property 'v' has unparseable vector component in [1, x, 0.5]; dropping "
         "property"},
        {"v: []", std::nullopt,
         "[material] property 'v' has unsupported vector arity 0 (expected 2/3/4); dropping"},
        {"v: [7]", std::nullopt,
         "[material] property 'v' has unsupported vector arity 1 (expected 2/3/4); dropping"},
        {"e: -1.5e2", PropertyValue{-150.0f}, ""},
    };
    for (const Case& c : cases) {
        std::optional<MaterialDefinition> parsed;
        auto warnings = warnings_of("shader: pbr\nproperties:\n  " + c.line + "\n", &parsed);
        ASSERT_TRUE(parsed) << c.line;
        // The key is the text before the first colon, for example "metallic" from "metallic: yes".
        const std::string key = c.line.substr(0, c.line.find(':'));
        if (c.expected)
            EXPECT_EQ(parsed->properties.at(key), *c.expected) << c.line;
        else
            EXPECT_FALSE(parsed->properties.contains(key)) << c.line;
        // The whole list is compared, so a second warning for the same line would fail the case as
        // well.
        if (c.warning.empty())
            EXPECT_TRUE(warnings.empty()) << c.line;
        else
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << c.line;
    }
}

TEST(MaterialFile, IntsBoolsAndColours) {
    std::optional<MaterialDefinition> parsed;
    // Covers entries that are dropped with a warning, entries that are dropped quietly and colours
    // that are filled in. `tint2` appears first as a float and then as a colour, to show that
    // properties of different sections share one map.
    auto warnings = warnings_of(
        "shader: pbr\nints:\n  count: -3\n  bad: 1.5\nbools:\n  on: false\n  odd: True\n"
        "colors:\n  tint: { r: 0.5 }\n  other: {r: 0.5, g: x}\n  plain: 1, 0, 0\n"
        "floats:\n  tint2: 1\ncolors:\n  tint2: { g: 0 }\n",
        &parsed);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->properties.at("count"), PropertyValue{std::int32_t{-3}});
    EXPECT_FALSE(parsed->properties.contains("bad"));
    EXPECT_EQ(parsed->properties.at("on"), PropertyValue{false});
    EXPECT_FALSE(parsed->properties.contains("odd"));
    // Channels that are not given default to 1, so { r: 0.5 } becomes (0.5, 1, 1, 1). In "other"
    // the unreadable green falls back to 1 in the same way, without a warning.
    EXPECT_EQ(color(*parsed, "tint"), (PropertyValue::Vec4{0.5f, 1, 1, 1}));
    EXPECT_EQ(color(*parsed, "other"), (PropertyValue::Vec4{0.5f, 1, 1, 1}));
    // A colour without braces is dropped, and the exact list of warnings below shows that this
    // happens quietly.
    EXPECT_FALSE(parsed->properties.contains("plain"));
    EXPECT_EQ(color(*parsed, "tint2"), (PropertyValue::Vec4{1, 0, 1, 1}));  // the later line wins
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "[material] int property 'bad' has non-integer value '1.5'; dropping",
                  "[material] bool property 'odd' has non-boolean value 'True'; expected true or "
                  "false; dropping"}));
}

TEST(MaterialFile, TextureSlotsInlineAndAsBlocks) {
    std::optional<MaterialDefinition> parsed;
    // A slot can be written inline or as a block whose deeper lines belong to the slot above them.
    // In the block form the order of lines decides, so "a" ends with its path; in the inline form
    // the guid wins wherever it stands, so "b" gets g-2 though its path comes first.
    auto warnings = warnings_of(
        "shader: pbr\ntextures:\n"
        "  a:\n    guid: g-1\n    path: p/a.png\n"       // the last reference line wins
        "  b: { path: \"p/b.png\", guid: g-2 }\n"        // identity over path
        "  c: \"tex/c.png\"\n"                           // plain reference
        "  d: color:1,0,0\n"                             // a constant colour
        "  e:\n    __asset_ref: true\n    __ref: g-5\n"  // flag words skipped
        "  f:\n    ref: r-6\n    scale: [2, 2]\n    offset: [0, 1]\n"
        "  g: { name: x }\n    ref: g-7\n",  // no reference: g pends
        &parsed);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(texture(*parsed, "a"), "p/a.png");
    EXPECT_EQ(texture(*parsed, "b"), "g-2");
    EXPECT_EQ(texture(*parsed, "c"), "tex/c.png");
    EXPECT_EQ(texture(*parsed, "d"), "<colour>");
    EXPECT_EQ(texture(*parsed, "e"), "g-5");
    EXPECT_EQ(texture(*parsed, "f"), "r-6");
    // The inline map of "g" holds no reference, so the slot stays open and takes the `ref` from
    // the line below.
    EXPECT_EQ(texture(*parsed, "g"), "g-7");
    // Both come from slot "f", whose scale and offset are read but not applied; its reference is
    // still kept.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              "[material] texture slot 'f': 'scale' has no effect — the textures.<slot>.scale UV "
              "form is not applied. Use the material's `uv_scale` / `uv_offset` properties "
              "instead.");
}

TEST(MaterialFile, RenderSettingsAndQueueBands) {
    struct Case {
        std::string entry;
        std::uint32_t band;
        std::int32_t priority;
    };
    // The queue number splits into a band and a distance from the band's base: 2450 is 2000 + 450
    // in band 0, 3999 is 3000 + 999 in band 2, and 5000 is 4000 + 1000 in band 3. Numbers below
    // 2000 stay in band 0 with a negative distance, so -5 gives -2005. Text that is not a number
    // leaves both at 0.
    for (const Case& c : std::vector<Case>{{"queue: 2450", 0, 450},
                                           {"queue: 1000", 0, -1000},
                                           {"queue: -5", 0, -2005},
                                           {"queue: 3000", 2, 0},
                                           {"queue: 3999", 2, 999},
                                           {"queue: 5000", 3, 1000},
                                           {"queue: high", 0, 0}}) {
        MaterialDefinition m = parse("shader: pbr\nrender:\n  " + c.entry + "\n");
        EXPECT_EQ(m.queue_class, c.band) << c.entry;
        EXPECT_EQ(m.queue_offset, c.priority) << c.entry;
    }
    MaterialDefinition m =
        parse("shader: pbr\nrender:\n  cull: none\n  depth_write: false\n  type: additive\n");
    // Cull modes are stored as numbers: back is 0, front 1 and none 2. An unknown word leaves the
    // 0 in place.
    EXPECT_EQ(m.cull, 2);
    EXPECT_FALSE(m.depth_write);
    // Transparency is numbered in the same way: opaque 0, cutout 1, alpha 2 and additive 3.
    EXPECT_EQ(m.transparency, 3);
    // A "#" after a value is part of it: "none # comment" is not a known cull mode.
    EXPECT_EQ(parse("shader: pbr\nrender:\n  cull: none # off\n").cull, 0);
    EXPECT_EQ(parse("shader: pbr\nrender:\n  cull: front\n").cull, 1);
    EXPECT_EQ(parse("shader: pbr\nrender:\n  type: alpha\n").transparency, 2);
    EXPECT_EQ(parse("shader: pbr\nrender:\n  type: cutout\n").transparency, 1);
}

TEST(MaterialFile, StorageBindings) {
    // A block entry needs a number as its key, so "x" and the buffer line below it are dropped. A
    // list item counts only with group 2 and kind storage, which rules out 6 (group 1) and 7
    // (uniform). The buffer line after the list item attaches to nothing, and the last item is
    // read although it has no indentation.
    MaterialDefinition m = parse(
        "shader: pbr\nbindings:\n"
        "  3: particles\n    buffer: sparks\n"
        "  x: lost\n    buffer: ignored\n"
        "  - { group: 2, binding: 5, kind: storage, buffer: \"trail\" }\n"
        "  - { group: 1, binding: 6, kind: storage, buffer: other }\n"
        "  - { group: 2, binding: 7, kind: uniform, buffer: other }\n"
        "    buffer: after-item\n"
        "- { group: 2, binding: 8, kind: storage, buffer: edge }\n");
    // Whole maps are compared, so a binding that should have been dropped fails the test just as a
    // missing one does.
    EXPECT_EQ(m.bindings,
              (std::map<std::uint32_t, std::string>{{3, "sparks"}, {5, "trail"}, {8, "edge"}}));
}

}  // namespace
}  // namespace vorn::engine
