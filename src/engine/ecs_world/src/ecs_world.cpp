#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/world_views.hpp"

#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/frame_time.hpp"
#include "vorn_engine/input.hpp"
#include "vorn_engine/physics_world.hpp"
#include "vorn_engine/script_wiring.hpp"
#include "vorn_profiling/profiler_capture.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <ecs/schedule_cut.hpp>
#include <vorn_log/crash.hpp>
#include <vorn_log/log.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/ffi/asset_lookup.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>
#include <vorn_scripting/ffi_callbacks/engine_state_tables.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/ffi_callbacks/entity_world.hpp>
#include <vorn_scripting/ffi_callbacks/scene_tables.hpp>
#include <vorn_scripting/mutation.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/world.hpp>
#include <vorn_vfs/scene_vfs.hpp>

namespace vorn::engine {
namespace {

std::optional<double> number_setting(const EcsWorld& world, const char* key) {
    auto text = world.setting(key);
    return text ? parse_setting_number(*text) : std::nullopt;
}

void run_logic_pass(EcsWorld& world, float dt) {
    std::optional<float> rate = tick_rate_setting(number_setting(world, "physics.tick_rate"));
    std::uint32_t substeps = max_substeps_setting(number_setting(world, "physics.max_substeps"));
    if (auto iterations = number_setting(world, "physics.solver_iterations")) {
        if (auto* physics = world.resource<PhysicsWorld>()) {
            physics->solver_iterations = solver_iterations_setting(*iterations);
            world.mark_changed<PhysicsWorld>();
        }
    }
    float scale = 1.0f, carry = 0.0f;
    auto* time = world.resource<FrameTime>();
    if (time != nullptr) {
        scale = time->time_scale;
        carry = time->remainder;
        // The stored rate only ever holds a rate that passed the same check.
        if (!rate) rate = tick_rate_setting(time->tick_rate);
    }
    FixedStepPlan plan =
        plan_fixed_step(rate.value_or(kDefaultTickRate), substeps, scale, dt, carry);
    for (std::uint32_t i = 0; i < plan.steps; ++i) {
        if (auto* t = world.resource<FrameTime>()) {
            t->delta = plan.step;
            world.mark_changed<FrameTime>();
        }
        run_schedule_profiled("schedule.logic", world.schedules().logic, world.ecs());
    }
    if (auto* t = world.resource<FrameTime>()) {
        t->remainder = plan.remainder;
        t->interpolation = plan.interpolation;
        t->tick_rate = plan.rate;
        world.mark_changed<FrameTime>();
    }
}

void store_logging_costs(const SystemProfiler& profiler) {
    log::LogMetricsSnapshot taken = log::take_log_metrics();
    store_log_frame_costs({taken.file_ns, taken.file_lines, taken.file_bytes, taken.console_ns,
                           taken.console_lines, taken.ring_ns, taken.ring_entries, taken.script_ns,
                           taken.script_records});
    auto ns = [](std::uint64_t n) {
        return std::chrono::nanoseconds(static_cast<std::int64_t>(n));
    };
    profiler.record_duration("log.file", ns(taken.file_ns));
    profiler.record_duration("log.console", ns(taken.console_ns));
    profiler.record_duration("log.ring", ns(taken.ring_ns));
    profiler.record_duration("log.script", ns(taken.script_ns));
    profiler.record_duration(
        "log.total", ns(taken.file_ns + taken.console_ns + taken.ring_ns + taken.script_ns));
}

void emit_metrics_line(EcsWorld& world, float dt, std::chrono::steady_clock::time_point& stamp) {
    auto now = std::chrono::steady_clock::now();
    if (now - stamp < std::chrono::seconds(1)) return;
    stamp = now;
    // Keys in byte-wise order, as every generic object the engine builds.
    std::map<std::string, float> systems;
    if (const auto* profiler = world.ecs().resource<SystemProfiler>())
        for (const auto& [label, stat] : profiler->snapshot())
            if (label.rfind("system.", 0) == 0) systems[label.substr(7)] = stat.avg_ms;
    std::string text = fmt::format(R"({{"frame_time":{},"entity_count":{},"systems":{{)",
                                   dt * 1000.0f, world.ecs().entity_count());
    bool first = true;
    for (const auto& [name, avg] : systems) {
        text += fmt::format(R"({}"{}":{})", first ? "" : ",", name, avg);
        first = false;
    }
    text += "}}";
    VORN_LOG_TYPED(log::RecordLevel::Info, "METRICS", "{}", text);
}

}  // namespace

EcsWorld::~EcsWorld() {
    // What this world's scripts left in the thread's tables: the runtime assets they used, the
    // layers the scene loader registered, pending GPU work and read-backs, entity rows and notes.
    scripting::clear_asset_tracking();
    scripting::clear_script_layers();
    scripting::reset_compute_state();
    scripting::reset_entity_world();
    scripting::reset_entity_cache();
}

std::optional<std::string> EcsWorld::setting(const std::string& key) const {
    const auto* resource = world_.resource<VfsResource>();
    if (resource == nullptr || !resource->vfs) return std::nullopt;
    return resource->vfs->setting(key);
}

std::uint64_t EcsWorld::frame_count() {
    const auto* time = world_.resource<FrameTime>();
    return time != nullptr ? time->frame_count : 0;
}

void run_schedule_profiled(const std::string& label, ecs::Schedule& schedule, ecs::World& world) {
    double start = engine_clock_ms();
    if (auto built = schedule.run(world); !built)
        log::panic(
            fmt::format("schedule {} cannot be built: {}", schedule.name(), built.error().message));
    double end = engine_clock_ms();
    world.flush();
    if (const auto* profiler = world.resource<SystemProfiler>()) {
        record_since(*profiler, label, start);
        record_since(*profiler, "system." + label + ".flush_commands", end);
    }
}

void update_frame(EcsWorld& world, float dt) {
    ecs::World& ecs = world.ecs();
    if (const auto* profiler = ecs.resource<SystemProfiler>()) profiler->reset_frame();
    if (auto* time = world.resource<FrameTime>()) {
        time->delta = dt;
        time->frame_delta = dt;
        time->elapsed += dt;
        time->frame_count += 1;
        time->time_scale = static_cast<float>(main_thread_time_scale());
        world.mark_changed<FrameTime>();
    }
    FrameSchedules& schedules = world.schedules();
    run_schedule_profiled("schedule.pre_update", schedules.pre_update, ecs);
    if (bootstrap_gate_open(ecs.resource<WorldInitConfigResource>())) run_logic_pass(world, dt);
    if (auto* time = world.resource<FrameTime>()) {
        time->delta = dt;
        world.mark_changed<FrameTime>();
    }
    run_schedule_profiled("schedule.post_logic", schedules.post_logic, ecs);
    if (auto* time = world.resource<FrameTime>()) {
        time->frame_delta = dt;
        world.mark_changed<FrameTime>();
    }
    run_schedule_profiled("schedule.render", schedules.render, ecs);
    run_schedule_profiled("schedule.post_render", schedules.post_render, ecs);
    // A stop signal cut the schedules short: publishing and measuring a frame that was not
    // finished (with, after a runaway script, every entity it made) would only hold up the stop.
    if (ecs::schedule_cut_requested()) return;
    collect_deferred_script_vms(ecs);
    // The VFS's runtime entity views read this projection from any thread.
    if (world.views_)
        if (const auto* registry = ecs.resource<vorn::reflect::ReflectRegistry>())
            world.views_->publish(ecs, *registry);
    if (const auto* profiler = ecs.resource<SystemProfiler>()) store_logging_costs(*profiler);
    if (const auto* capture = ecs.resource<ProfilerCapture>(); capture != nullptr && capture->store)
        // A watch in pause mode that tripped pauses gameplay the way a script's engine.paused does.
        if (capture->store->record_frame(ecs.resource<SystemProfiler>(), engine_clock_ms()))
            if (scripting::ScriptHost* host = scripting::world_script_host(ecs))
                scripting::queue_script_mutation(*host, scripting::GameplayPause{});
    if (world.emit_metrics_) emit_metrics_line(world, dt, world.metrics_stamp_);
}

// Scripts set it through timescale.set; the scripting library holds the one value.
double main_thread_time_scale() {
    return scripting::script_time_scale();
}
void set_main_thread_time_scale(double scale) {
    scripting::set_script_time_scale(scale);
}

VfsResource* get_vfs_resource(EcsWorld& world) {
    return world.resource<VfsResource>();
}

}  // namespace vorn::engine
