#pragma once
// A process-wide way to end every schedule's run early.

namespace ecs {

// Asked before each system of every schedule: true ends the run there, the systems left
// unrun. How a process that must stop keeps a frame with far more work than usual from holding
// it up; none by default. Set once, before schedules run.
using ScheduleCut = bool (*)();
void set_schedule_cut(ScheduleCut cut);
// What the cut answers now (false without one): for frame work done outside schedules.
bool schedule_cut_requested();

}  // namespace ecs
