#pragma once
// One entry per item of the registry and session views the snapshot system writes: component
// types, shaders, materials, loaded models and connected peers. Each producer is a lazy
// sequence over a collection the caller keeps alive: `next()` yields an owned entry per call
// and nothing once the collection is exhausted, so a view is formatted without copying the
// whole registry first.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vorn_vfs/virtual_resolver.hpp>

namespace vorn::scripting {
struct ComponentRegistry;
struct ComponentTypeEntry;
}  // namespace vorn::scripting

namespace vorn::engine {

struct ShaderRegistry;
class MaterialRegistry;
struct MaterialDefinition;

using ComponentViewEntry = vfs::RuntimeComponentType;

// A (name, text) entry: a shader's source, a material's description, a model's summary.
struct NamedViewText {
    std::string name;
    std::string text;
    bool operator==(const NamedViewText&) const = default;
};

class ComponentRegistryEntries {
  public:
    explicit ComponentRegistryEntries(const scripting::ComponentRegistry& registry);
    std::optional<ComponentViewEntry> next();

  private:
    const scripting::ComponentRegistry* registry_;
    std::string last_;  // the registry's map is ordered: resume after the last name yielded
    bool started_ = false;
};

// Names not in the registry are skipped; the names after them are still produced.
class ShaderRegistryEntries {
  public:
    ShaderRegistryEntries(const ShaderRegistry& registry, std::vector<std::string> names);
    std::optional<NamedViewText> next();

  private:
    const ShaderRegistry* registry_;
    std::vector<std::string> names_;
    std::size_t at_ = 0;
};

class MaterialRegistryEntries {
  public:
    MaterialRegistryEntries(const MaterialRegistry& registry, std::vector<std::string> names);
    std::optional<NamedViewText> next();

  private:
    const MaterialRegistry* registry_;
    std::vector<std::string> names_;
    std::size_t at_ = 0;
};

// The counts of one primitive of a loaded model.
struct PrimitiveCounts {
    std::uint64_t vertex_count = 0;
    std::uint64_t index_count = 0;
};
using LoadedModelPrimitives = std::map<std::string, std::vector<PrimitiveCounts>>;

class LoadedMeshSummaries {
  public:
    explicit LoadedMeshSummaries(const LoadedModelPrimitives& models);
    std::optional<NamedViewText> next();

  private:
    const LoadedModelPrimitives* models_;
    LoadedModelPrimitives::const_iterator at_;
};

// name: "<name>" / shader: "<shader>" / properties: ["a", "b"], each line ended by a line feed.
std::string material_view_text(const MaterialDefinition& material);
std::string mesh_summary_text(std::string_view id, const std::vector<PrimitiveCounts>& primitives);
// "peer_<id>: <name>[ (local)] (latency: <ms>ms)\n", the latency in its shortest float form.
std::string peer_line(std::uint64_t id, std::string_view name, float latency_ms,
                      std::optional<std::uint64_t> local_id);

}  // namespace vorn::engine
