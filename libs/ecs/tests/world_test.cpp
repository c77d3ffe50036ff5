#include <gtest/gtest.h>

#include "ecs/ecs.h"

namespace {

struct Position {
  float x = 0, y = 0;
};
struct Velocity {
  float x = 0, y = 0;
};

TEST(World, Smoke) {
  ecs::World world;
  ecs::Entity e = world.spawn(Position{1, 2}, Velocity{3, 4});
  EXPECT_EQ(world.entity_count(), 1u);
  world.query<ecs::Write<Position>, ecs::Read<Velocity>>().each([](Position& p, const Velocity& v) {
    p.x += v.x;
  });
  EXPECT_EQ(world.get<Position>(e)->x, 4);
  ecs::Schedule s("update");
  s.add(ecs::system("move", [](ecs::Query<ecs::Write<Position>, ecs::Read<Velocity>> q) {
    q.each([](Position& p, const Velocity& v) { p.y += v.y; });
  }));
  ASSERT_TRUE(s.run(world));
  EXPECT_EQ(world.get<Position>(e)->y, 6);
}

}  // namespace
