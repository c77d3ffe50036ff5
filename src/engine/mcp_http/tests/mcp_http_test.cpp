// Starting the MCP HTTP server needs two resources that only the world's construction
// inserts; a world without them is a bring-up fault that ends the process.

#include "vorn_engine/mcp_http.hpp"

#include <gtest/gtest.h>

#include <exception>

namespace vorn::engine {
namespace {

TEST(McpHttp, MissingConstructionResourcesStopTheStart) {
    struct Case {
        void (*remove)(EcsWorld&);
        const char* message;
    };
    const Case cases[] = {
        {[](EcsWorld& world) { world.ecs().remove_resource<VornMcpServer>(); },
         "VornMcpServer should be inserted by EcsWorld::new()"},
        {[](EcsWorld& world) { world.ecs().remove_resource<VfsResource>(); },
         "VfsResource should be inserted by EcsWorld::new()"},
    };
    for (const Case& c : cases) {
        auto world = EcsWorld::create();
        c.remove(*world);
        // The panic unwinds to the main loop, which ends the process with it.
        try {
            start_mcp_http(nullptr, *world, 7600, false, new_live_stream_slot(), nullptr);
            ADD_FAILURE() << "started without " << c.message;
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace vorn::engine
