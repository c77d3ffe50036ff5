#pragma once
// The whole library, in the order one uses it: a World holds entities, components and
// resources (world.h, hierarchy.h); Queries read them (query.h); Commands defer changes
// (commands.h); Schedules run systems (system.h, schedule.h); the TypeRegistry
// describes types for access by name (reflect.h).
//
// Storage: one sparse set per component type (detail/storage.h). Adding and removing a
// component touches only that type's arrays, which keeps the churn of markers and
// per-frame components cheap. Queries walk the smallest required set; where the other
// sets hold the same entities in the same order (the usual case for components spawned
// together) the walk reads every array in step and vectorises, otherwise it looks the
// entity up in each other set.

#include "ecs/commands.h"
#include "ecs/component.h"
#include "ecs/entity.h"
#include "ecs/hierarchy.h"
#include "ecs/query.h"
#include "ecs/reflect.h"
#include "ecs/result.h"
#include "ecs/schedule.h"
#include "ecs/system.h"
#include "ecs/world.h"
