/*
 * Builds the world the substrate tests run in and gives them short ways to make and inspect
 * buffers. The set-up fills the world's resources, points the context at that world and only then
 * asks for the callback table over it. Buffers are made through the table, but their words are
 * read straight from SubstrateState.
 */
#include "substrate_fixture.hpp"

namespace vorn::engine::testing {

void SubstrateWorld::SetUp() {
    world.insert_resource(SubstrateState{});
    world.insert_resource(profiler);
    // Without a compute queue, GPU buffer work becomes writes of the world's script host.
    world.insert_resource(
        scripting::ScriptingResource{std::make_shared<scripting::ComponentRuntime>()});
    context.world = &world;
    table = substrate_callback_table(&context);
}

std::uint64_t SubstrateWorld::make(const std::string& element, const std::vector<float>& words) {
    // Six words of vec3 make 6 / 3 = 2 elements. The write below passes the whole vector, so
    // callers give whole elements.
    const std::uint32_t width = words_per_element(parse_buffer_element(element));
    const auto id = table.buffer_create(table.context, element,
                                        static_cast<std::uint32_t>(words.size() / width));
    EXPECT_NE(id, 0u);
    if (!words.empty()) {
        EXPECT_TRUE(table.buffer_write(table.context, id, 0, words.data(), words.size()));
    }
    return id;
}

std::uint64_t SubstrateWorld::make(const std::vector<float>& words) {
    return make("f32", words);
}

std::vector<float> SubstrateWorld::words(std::uint64_t id) {
    // An id without a CPU buffer gives an empty vector, where at() alone would throw.
    return state().cpu_buffers.count(id) ? state().cpu_buffers.at(id).storage
                                         : std::vector<float>{};
}

SubstrateState& SubstrateWorld::state() {
    return *world.resource_mut<SubstrateState>();
}

bool SubstrateWorld::profiled(const std::string& label) {
    for (const auto& [name, stat] : profiler.snapshot())
        if (name == label && stat.count > 0) return true;
    return false;
}

}  // namespace vorn::engine::testing
