#pragma once
// The whole library, in the order one uses it: a World holds entities, components and
// resources; Queries read them; Commands defer changes; Schedules run systems; the
// TypeRegistry describes types for by-name access.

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
