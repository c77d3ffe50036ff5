#pragma once
// The whole library, in the order one uses it: a World holds entities, components and
// resources (world.h, hierarchy.h); Queries read them (query.h); Commands defer changes
// (commands.h); Schedules run systems (system.h, schedule.h). Types are described for
// access by name in the reflection library (vorn_reflect), keyed by TypeKey (type_key.h).
//
// Storage: one sparse set per component type (detail/storage.hpp). Adding and removing a
// component touches only that type's arrays, which keeps the churn of markers and
// per-frame components cheap. Queries walk the smallest required set; where the other
// sets hold the same entities in the same order (the usual case for components spawned
// together) the walk reads every array in step and vectorises, otherwise it looks the
// entity up in each other set.

#include "ecs/commands.hpp"
#include "ecs/component.hpp"
#include "ecs/entity.hpp"
#include "ecs/hierarchy.hpp"
#include "ecs/query.hpp"
#include "ecs/result.hpp"
#include "ecs/schedule.hpp"
#include "ecs/system.hpp"
#include "ecs/world.hpp"
