// An outside program on the library: only <ecs/...> (and the shared result header) and
// libecs.a. A world with a hierarchy, a resource and a schedule whose systems query and
// queue commands, as a game would use it.
#include <ecs/ecs.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Position {
    float x = 0, y = 0;
};
struct Velocity {
    float x = 0, y = 0;
};
struct Label {
    std::string text;
};
struct Elapsed {
    int frames = 0;
};

int fail(const char* what) {
    std::fprintf(stderr, "ecs consumer: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    ecs::World world;
    std::vector<std::string> errors;
    world.set_error_handler([&](const ecs::Error& error, const ecs::ErrorContext&) {
        errors.push_back(error.message);
    });
    world.insert_resource(Elapsed{});
    ecs::Entity parent = world.spawn(Position{0, 0}, Label{"parent"});
    ecs::Entity child = world.spawn(Position{1, 1}, Velocity{1, 2});
    if (!world.set_parent(child, parent)) return fail("set_parent failed");

    ecs::Schedule schedule("update");
    schedule.add(ecs::system(
        "move", [](ecs::Query<ecs::Write<Position>, ecs::Read<Velocity>> moving,
                   ecs::ResMut<Elapsed> elapsed) {
            moving.each([](Position& p, const Velocity& v) {
                p.x += v.x;
                p.y += v.y;
            });
            ++elapsed->frames;
        }));
    schedule.add(ecs::system("spawn", [](ecs::Commands commands) {
                     commands.spawn(Label{"spawned"});
                 }).after("move"));
    for (int frame = 0; frame < 3; ++frame) {
        if (!schedule.run(world)) return fail("schedule failed");
    }

    const Position* moved = world.get<Position>(child);
    if (!moved || moved->x != 4 || moved->y != 7) return fail("the move system did not run");
    if (world.resource<Elapsed>()->frames != 3) return fail("the resource was not written");
    size_t labels = 0;
    world.query<ecs::Read<Label>>().each([&](const Label&) { ++labels; });
    if (labels != 4) return fail("the queued spawns were not applied");
    if (world.parent_of(child) != parent) return fail("the hierarchy lost the link");
    if (!world.despawn(parent) || world.contains(child)) return fail("despawn kept the subtree");
    if (!errors.empty()) return fail(errors.front().c_str());
    std::puts("ecs consumer: ok");
    return 0;
}
