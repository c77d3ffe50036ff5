#pragma once
// `__animation`: play, set and stop a model's clip on an entity. Each call only queues a
// deferred write for the animation systems and answers at once, so its answer says that the
// request was queued, not that the clip exists.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> animation_functions();

}  // namespace vorn::scripting
