#pragma once
// The renderer's table of named materials: a shader, the values its group(1) interface is
// filled from, and the raster and depth settings that select its pipeline. Names resolve
// exactly, through aliases, or by their short name.

#include "vorn_engine/material_values.hpp"

#include <result/result.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn::engine {

// The raster and depth settings that select a material's pipeline; they are the
// material's own, never inherited from a parent.
struct MaterialRenderSettings {
    std::uint32_t queue_class = 0;  // 0..3: base order 2000, 2500, 3000, 4000
    std::int32_t queue_offset = 0;
    std::int32_t depth_bias = 0;  // forward-depth terms
    float depth_bias_slope = 0.0f;
    float depth_bias_clamp = 0.0f;
    bool depth_write = true;
    bool line_topology = false;
    std::uint8_t cull = 0;           // 0 back, 1 front, 2 none
    std::uint8_t transparency = 0;   // 0 opaque, 1 cutout, 2 transparent, 3 additive, 4, 5
    std::uint8_t depth_compare = 0;  // forward terms: 0 less .. 6 never
};

struct MaterialDefinition : MaterialRenderSettings {
    std::string name;
    std::string shader;
    std::vector<std::string> accumulated_texts;
    std::set<std::string> keywords;
    std::optional<std::string> parent;
    std::map<std::string, PropertyValue> properties;
    std::map<std::string, TextureSource> textures;
    std::map<std::uint32_t, std::string> bindings;
    std::optional<float> alpha_cutoff;  // alpha-tested materials discard below it
    bool builtin = false;
    bool structure_dirty = true;
    bool values_dirty = false;
};

// Points a texture slot of a definition at a texture ("color:..." for a plain colour); the
// definition's bind group is rebuilt only when the slot held something else.
void set_material_texture(MaterialDefinition& definition, const std::string& slot,
                          const std::string& texture);

struct ResolvedMaterial : MaterialRenderSettings {
    std::string shader;
    std::vector<std::string> accumulated_texts;
    std::map<std::string, PropertyValue> properties;
    std::map<std::string, TextureSource> textures;
    std::map<std::uint32_t, std::string> bindings;
};

class MaterialRegistry {
  public:
    std::optional<std::string> resolve_name(const std::string& name) const;
    const MaterialDefinition* get(const std::string& name) const;
    MaterialDefinition* lookup(const std::string& name);
    Result<void> register_material(MaterialDefinition definition);
    Result<void> delete_material(const std::string& key);
    void register_alias(const std::string& alias, const std::string& key);

    const std::map<std::string, MaterialDefinition>& materials() const { return materials_; }
    std::uint64_t generation() const { return generation_; }

  private:
    std::map<std::string, MaterialDefinition> materials_;
    std::map<std::string, std::string> aliases_;
    std::uint64_t generation_ = 0;
};

Result<ResolvedMaterial> resolve_with_parents(const MaterialRegistry& registry,
                                              const std::string& name);
// Warns once per (material, property) that a property write found no material.
void warn_unmatched_set_property(const std::string& material, const std::string& property);

}  // namespace vorn::engine
