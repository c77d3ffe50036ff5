#pragma once
// The gameplay pause marker. It sits beside the other world resources rather than with the
// schedule so that the systems that insert or remove it need not link the whole world.

namespace vorn::engine {

// Marker resource: gameplay is paused (the logic group and gameplay systems skip).
struct GameplayPaused {};

}  // namespace vorn::engine
