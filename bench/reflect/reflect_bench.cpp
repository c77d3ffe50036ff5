// Reading and writing 10,000 components through reflection and JSON, the way scripts,
// tools and the VFS reach them by name.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/registration.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_reflect/json.hpp>

using namespace vorn::reflect;
using nlohmann::json;
namespace c = vorn::engine::components;

namespace {

constexpr int kComponents = 10000;

// The shared data set: 10,000 entities, each with a Light and a Collider, plus the registry that
// later finds those components by name. The constructor registers the components before it spawns
// anything.
struct Scene {
    ecs::World world;
    ReflectRegistry registry;
    std::vector<ecs::Entity> entities;

    Scene() {
        c::register_engine_components(world, registry);
        for (int i = 0; i < kComponents; ++i) {
            ecs::Entity e = world.spawn();
            c::rendering::Light light;
            // A different value per entity, from 0 to 9999.
            light.intensity = static_cast<float>(i);
            c::physics::Collider collider;
            // Four children give each collider a nested list, so reading it whole costs more than
            // reading flat fields.
            collider.children.resize(4);
            (void)world.insert(e, light);
            (void)world.insert(e, collider);
            entities.push_back(e);
        }
    }
};

// Built on the first call and then shared, so values written by one benchmark are what the next
// one finds. Callers fetch it before their timed loop, which keeps the building out of the
// measurement.
Scene& scene() {
    static Scene shared;
    return shared;
}

void ReadWholeComponentAsJson(benchmark::State& state, const char* name) {
    Scene& s = scene();
    for (auto _ : state) {
        size_t bytes = 0;
        for (ecs::Entity e : s.entities) {
            // The lookup by name is inside the loop, so its cost is part of every read.
            json out = reflect_to_json(s.registry.component_on(s.world, e, name));
            // For a JSON object `size()` is the number of members, not a text length; the sum only
            // gives the optimiser a result it must keep.
            bytes += out.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    // One iteration passes over all entities, so 3 iterations count as 30,000 items and the
    // reported rate is per component.
    state.SetItemsProcessed(state.iterations() * kComponents);
}

// `value` is built once, before the timed loop; each entity pays for the lookup and for applying
// the JSON.
void WriteWholeComponentFromJson(benchmark::State& state, const char* name, json value) {
    Scene& s = scene();
    for (auto _ : state) {
        for (ecs::Entity e : s.entities) {
            auto written = apply_json_to_reflect(s.registry.component_on(s.world, e, name), value,
                                                 &s.registry.type_registry);
            benchmark::DoNotOptimize(written);
        }
    }
    state.SetItemsProcessed(state.iterations() * kComponents);
}

void ReadOneField(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        double sum = 0;
        for (ecs::Entity e : s.entities) {
            sum += reflect_to_json(
                       field_by_name(s.registry.component_on(s.world, e, "Light"), "intensity"))
                       .get<double>();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kComponents);
}

void WriteOneField(benchmark::State& state) {
    Scene& s = scene();
    const json value = 2.5;
    for (auto _ : state) {
        for (ecs::Entity e : s.entities) {
            auto written = apply_json_to_reflect(
                field_by_name(s.registry.component_on(s.world, e, "Light"), "intensity"), value);
            benchmark::DoNotOptimize(written);
        }
    }
    state.SetItemsProcessed(state.iterations() * kComponents);
}

// Each entity already has a Light from the scene, so this times applying one by name to an entity
// that holds it, not a first insertion.
void InsertByName(benchmark::State& state) {
    Scene& s = scene();
    const json value = {{"intensity", 3}, {"light_type", "spot"}, {"radius", 4}};
    for (auto _ : state) {
        for (ecs::Entity e : s.entities) {
            auto inserted = s.registry.component_registry_apply_by_name("Light", s.world, e, value);
            benchmark::DoNotOptimize(inserted);
        }
    }
    state.SetItemsProcessed(state.iterations() * kComponents);
}

}  // namespace

// The first name after the function only labels the case; the string is the component name looked
// up. With the library's default order, the reads run before the writes and see the scene's
// initial values.
BENCHMARK_CAPTURE(ReadWholeComponentAsJson, Light, "Light")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadWholeComponentAsJson, Collider, "Collider")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
    WriteWholeComponentFromJson, Light, "Light",
    json{{"intensity", 3}, {"light_type", "Spot"}, {"color_r", 0.5}, {"two_sided", true}})
    ->Unit(benchmark::kMillisecond);
// The nested braces make `children` an array of two objects, each with a single field, and `size`
// an array of three numbers.
BENCHMARK_CAPTURE(WriteWholeComponentFromJson, Collider, "Collider",
                  json{{"shape", "compound"},
                       {"size", {1, 2, 3}},
                       {"children", {{{"offset", {1, 2, 3}}}, {{"half_extents", {1, 1, 1}}}}}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadOneField)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteOneField)->Unit(benchmark::kMillisecond);
BENCHMARK(InsertByName)->Unit(benchmark::kMillisecond);
