// Substrate jobs through the bridge's job slots: which descriptors are refused, what a row
// shows, the control callbacks, the owner sweep, and the runner's order, failures and release
// requests.

#include "substrate_fixture.hpp"

#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/substrate/jobs.hpp"

#include <nlohmann/json.hpp>
#include <vorn_scripting/thread_state.hpp>

#include <string>
#include <vector>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

Json stub(const std::string& phase = "main") {
    return Json{{"phase", phase}, {"executor", {{"kind", "stub"}}}};
}
Json named_stub(const std::string& name, const std::string& phase = "main") {
    Json d = stub(phase);
    d["name"] = name;
    return d;
}
Json compute(const std::string& shader, const Json& workgroups = nullptr) {
    Json d{{"phase", "main"}, {"executor", {{"kind", "compute"}, {"shader", shader}}}};
    if (!workgroups.is_null()) d["executor"]["workgroups"] = workgroups;
    return d;
}
Json access(const std::string& kind, double id, const Json& mode = nullptr,
            const Json& type = nullptr) {
    Json a{{"resource", {{"kind", kind}, {"id", id}}}};
    if (!mode.is_null()) a["mode"] = mode;
    if (!type.is_null()) a["type"] = type;
    return a;
}

class Jobs : public testing::SubstrateWorld {
  protected:
    JobId add(const Json& descriptor) {
        const vorn::reflect::JsonValue value(descriptor);
        return table.job_register(table.context, &value);
    }
    Json row(JobId id) {
        auto r = table.job_inspect(table.context, id);
        return r ? r->get() : Json();
    }
    JobRegistry& registry() { return state().jobs->registry; }
    void run(lua_State* published = nullptr) { run_substrate_jobs(world, published); }
    std::vector<std::string> dispatched_shaders() {
        std::vector<std::string> out;
        for (const auto& command : world.resource<ComputeCommandQueue>()->ready)
            out.push_back(std::get<compute::Dispatch>(command).shader);
        return out;
    }
};

TEST_F(Jobs, RefusedDescriptorsStoreNothingAndConsumeNoId) {
    struct Case {
        const char* what;
        Json descriptor;
    };
    const Json kernel = {{"kind", "kernel"}, {"kernel", "copy_buffer"}};
    const std::vector<Case> cases = {
        {"no phase", Json{{"executor", {{"kind", "stub"}}}}},
        {"phase not a string", Json{{"phase", 3}, {"executor", {{"kind", "stub"}}}}},
        {"no executor", Json{{"phase", "main"}}},
        {"executor without kind", Json{{"phase", "main"}, {"executor", Json::object()}}},
        {"unknown kind", Json{{"phase", "main"}, {"executor", {{"kind", "shell"}}}}},
        {"unregistered kernel",
         Json{{"phase", "main"}, {"executor", {{"kind", "kernel"}, {"kernel", "blur"}}}}},
        {"fill without value",
         Json{{"phase", "main"}, {"executor", {{"kind", "kernel"}, {"kernel", "fill_buffer"}}}}},
        {"gather without field",
         Json{{"phase", "main"},
              {"executor",
               {{"kind", "kernel"}, {"kernel", "gather_components"}, {"component", "Transform"}}}}},
        {"luau id 0", Json{{"phase", "main"}, {"executor", {{"kind", "luau"}, {"luau_fn_id", 0}}}}},
        {"luau id not a number",
         Json{{"phase", "main"}, {"executor", {{"kind", "luau"}, {"luau_fn_id", "3"}}}}},
        {"compute without shader", Json{{"phase", "main"}, {"executor", {{"kind", "compute"}}}}},
        {"duplicate name", named_stub("first")},
        {"after names no job",
         [] {
             Json d = stub();
             d["ordering"] = {{"after", {"ghost"}}};
             return d;
         }()},
        {"after names a job of another phase",
         [] {
             Json d = stub();
             d["ordering"] = {{"after", {"late_one"}}};
             return d;
         }()},
        {"before names itself",
         [] {
             Json d = named_stub("self");
             d["ordering"] = {{"before", {"self"}}};
             return d;
         }()},
        {"second writer of buffer 7",
         [] {
             Json d = stub();
             d["writes"] = {access("buffer", 7)};
             return d;
         }()},
        {"buffer 9 typed twice",
         [] {
             Json d = stub();
             d["reads"] = {access("buffer", 9, "r", "F32")};
             return d;
         }()},
    };
    ASSERT_EQ(add(named_stub("first")), 1u);
    ASSERT_EQ(add(named_stub("late_one", "late")), 2u);
    Json writer = stub();
    writer["writes"] = {access("buffer", 7, "w")};
    writer["reads"] = {access("buffer", 9, "r", "vec3")};
    ASSERT_EQ(add(writer), 3u);
    for (const auto& c : cases)
        EXPECT_EQ(add(c.descriptor), 0u) << c.what;
    // A rejected descriptor in between consumes no id.
    EXPECT_EQ(add(stub()), 4u);
    EXPECT_EQ(registry().jobs.size(), 4u);
}

TEST_F(Jobs, AcceptedNeighboursOfTheRefusedCases) {
    Json writer = stub();
    writer["writes"] = {access("buffer", 7, "w")};
    ASSERT_NE(add(writer), 0u);
    // A reader of the written buffer, and a second writer in another phase, are accepted.
    Json reader = stub();
    reader["reads"] = {access("buffer", 7, "r")};
    EXPECT_NE(add(reader), 0u);
    Json elsewhere = stub("late");
    elsewhere["writes"] = {access("buffer", 7, "w")};
    EXPECT_NE(add(elsewhere), 0u);
    // The same type in another case names the same declaration.
    Json typed_a = stub();
    typed_a["reads"] = {access("buffer", 11, "r", "vec3")};
    Json typed_b = stub();
    typed_b["reads"] = {access("buffer", 11, "r", "VEC3")};
    EXPECT_NE(add(typed_a), 0u);
    EXPECT_NE(add(typed_b), 0u);
}

TEST_F(Jobs, ANameIsFreeAgainOnceItsJobIsReleased) {
    const JobId first = add(named_stub("tick"));
    ASSERT_NE(first, 0u);
    EXPECT_EQ(add(named_stub("tick")), 0u);
    EXPECT_TRUE(table.job_destroy(table.context, first));
    EXPECT_FALSE(table.job_destroy(table.context, first));
    EXPECT_EQ(add(named_stub("tick")), first + 1);
}

TEST_F(Jobs, OrderingThatClosesACycleIsRefused) {
    ASSERT_NE(add(named_stub("B")), 0u);
    Json a = named_stub("A");
    a["ordering"] = {{"before", {"B"}}};
    ASSERT_NE(add(a), 0u);
    Json c = named_stub("C");
    c["ordering"] = {{"before", {"A"}}, {"after", {"B"}}};
    EXPECT_EQ(add(c), 0u);  // B -> C -> A -> B
    c["ordering"] = {{"before", {"B"}}, {"after", {"A"}}};
    EXPECT_NE(add(c), 0u);
}

TEST_F(Jobs, ANewPhaseIsAppendedEvenWhenTheRegistryRefusesTheJob) {
    ASSERT_NE(add(named_stub("taken")), 0u);
    EXPECT_EQ(add(named_stub("taken", "physics")), 0u);
    EXPECT_EQ(state().phases, (std::vector<std::string>{"main", "physics"}));
    // A descriptor refused while parsing never reaches the phase list.
    EXPECT_EQ(add(Json{{"phase", "render"}}), 0u);
    EXPECT_EQ(state().phases.size(), 2u);
}

TEST_F(Jobs, WorkgroupCountsAreClampedToAtLeastOne) {
    struct Case {
        Json workgroups;
        Json expected;
    };
    const std::vector<Case> cases = {
        {nullptr, {1, 1, 1}},        {0, {1, 1, 1}},        {-5, {1, 1, 1}},
        {1e12, {4294967295u, 1, 1}}, {{8, "x"}, {8, 1, 1}}, {{2.7, 3, 4, 5}, {2, 3, 4}},
    };
    for (const auto& c : cases) {
        const JobId id = add(compute("blur", c.workgroups));
        ASSERT_NE(id, 0u) << c.workgroups.dump();
        EXPECT_EQ(row(id)["executor_detail"]["workgroups"], c.expected) << c.workgroups.dump();
    }
}

TEST_F(Jobs, AccessEntriesParseLeniently) {
    Json d = stub();
    d["reads"] = {access("buffer", 1, "r"),
                  access("buffer", 2, "read", "quat"),
                  access("buffer", 3, "R"),
                  access("gpu_buffer", 4, "rw", "mat4"),
                  Json{{"resource", {{"kind", "buffer"}}}},              // no id: dropped
                  Json{{"resource", {{"kind", "texture"}, {"id", 5}}}},  // unknown kind: dropped
                  Json{{"mode", "r"}}};                                  // no resource: dropped
    d["writes"] = {
        Json{{"resource", {{"kind", "entity_binding"}, {"id", 6.9}, {"component", "Transform"}}},
             {"mode", "write"},
             {"type", "vec9"}}};
    const JobId id = add(d);
    ASSERT_NE(id, 0u);
    const Json r = row(id);
    ASSERT_EQ(r["reads"].size(), 4u);
    EXPECT_EQ(r["reads"][0]["mode"], "r");
    EXPECT_EQ(r["reads"][1]["type"], "Quat");
    EXPECT_EQ(r["reads"][2]["mode"], "rw");  // mode texts are case-sensitive
    EXPECT_EQ(r["reads"][3]["resource"], (Json{{"kind", "gpu_buffer"}, {"id", 4}}));
    EXPECT_EQ(
        r["writes"][0]["resource"],
        (Json{{"kind", "entity_binding"}, {"id", 6}, {"component", "Transform"}, {"field", ""}}));
    EXPECT_EQ(r["writes"][0]["mode"], "w");
    EXPECT_TRUE(r["writes"][0]["type"].is_null());
}

TEST_F(Jobs, RowShowsTheWholeRecord) {
    Json d{
        {"name", "fill"},
        {"phase", "main"},
        {"executor", {{"kind", "kernel"}, {"kernel", "fill_buffer"}, {"value", {1, "skip", 2.5}}}},
        {"pure", true},
        {"origin", "@world/a.luau:4"},
        {"metadata", {{"tag", "x"}}}};
    const JobId id = add(d);
    ASSERT_EQ(id, 1u);
    const Json r = row(id);
    EXPECT_EQ(r["id"], 1);
    EXPECT_EQ(r["name"], "fill");
    EXPECT_EQ(r["executor"], "kernel");
    EXPECT_EQ(r["executor_detail"], (Json{{"kernel_id", 2}, {"args", {{"fill", {1.0, 2.5}}}}}));
    EXPECT_EQ(r["status"], "pending");
    EXPECT_EQ(r["paused"], false);
    EXPECT_EQ(r["refcount"], 1);
    EXPECT_TRUE(r["last_error"].is_null());
    EXPECT_EQ(r["origin"], "@world/a.luau:4");
    EXPECT_EQ(r["metadata"], (Json{{"tag", "x"}}));
    EXPECT_EQ(r["pure"], true);
    EXPECT_EQ(r["ordering"], (Json{{"after", Json::array()}, {"before", Json::array()}}));

    const JobId plain =
        add(Json{{"phase", "main"}, {"executor", {{"kind", "kernel"}, {"kernel", "copy_buffer"}}}});
    EXPECT_EQ(row(plain)["executor_detail"], (Json{{"kernel_id", 1}, {"args", "none"}}));
    const JobId gather = add(Json{{"phase", "late"},
                                  {"executor",
                                   {{"kind", "kernel"},
                                    {"kernel", "gather_components"},
                                    {"component", "T"},
                                    {"field", "p"}}}});
    EXPECT_EQ(row(gather)["executor_detail"]["args"], (Json{{"component", "T"}, {"field", "p"}}));
    const JobId luau =
        add(Json{{"phase", "main"}, {"executor", {{"kind", "luau"}, {"luau_fn_id", 41.7}}}});
    EXPECT_EQ(row(luau)["executor_detail"], (Json{{"luau_fn_id", 41}}));
    EXPECT_TRUE(row(add(stub()))["name"].is_null());
}

TEST_F(Jobs, ControlCallbacks) {
    const JobId id = add(named_stub("ctl"));
    ASSERT_NE(id, 0u);
    EXPECT_EQ(table.job_id_by_name(table.context, "ctl"), id);
    EXPECT_EQ(table.job_id_by_name(table.context, "nope"), 0u);

    EXPECT_TRUE(table.job_pause(table.context, id));
    EXPECT_TRUE(table.job_pause(table.context, id));
    EXPECT_EQ(table.job_status(table.context, id), "pending");  // paused is not a status
    EXPECT_EQ(row(id)["paused"], true);

    set_job_error(registry(), id, "boom");
    EXPECT_EQ(table.job_status(table.context, id), "errored");
    EXPECT_EQ(row(id)["last_error"], "boom");
    EXPECT_TRUE(table.job_resume(table.context, id));
    EXPECT_EQ(table.job_status(table.context, id), "pending");
    EXPECT_TRUE(row(id)["last_error"].is_null());
    EXPECT_EQ(row(id)["paused"], false);

    for (JobId unknown : {JobId{0}, JobId{999}}) {
        EXPECT_FALSE(table.job_pause(table.context, unknown));
        EXPECT_FALSE(table.job_resume(table.context, unknown));
        EXPECT_FALSE(table.job_status(table.context, unknown).has_value());
        EXPECT_FALSE(table.job_inspect(table.context, unknown).has_value());
        EXPECT_FALSE(table.job_destroy(table.context, unknown));
    }
}

TEST_F(Jobs, DestroyDropsOneReferenceAtATime) {
    const JobId id = add(named_stub("shared"));
    registry().jobs.at(id).refcount = 2;
    EXPECT_TRUE(table.job_destroy(table.context, id));
    EXPECT_EQ(row(id)["refcount"], 1);
    EXPECT_TRUE(table.job_destroy(table.context, id));
    EXPECT_FALSE(table.job_inspect(table.context, id).has_value());
    EXPECT_FALSE(table.job_destroy(table.context, id));
    EXPECT_TRUE(registry().names.empty());
    EXPECT_TRUE(registry().phases.empty());
}

TEST_F(Jobs, ListByPhaseOrEveryPhase) {
    add(named_stub("m1"));
    add(named_stub("l1", "late"));
    add(named_stub("m2"));
    auto names = [&](std::string_view phase) {
        std::vector<std::string> out;
        for (const auto& r : table.jobs_list(table.context, phase))
            out.push_back(r.get()["name"]);
        return out;
    };
    EXPECT_EQ(names("main"), (std::vector<std::string>{"m1", "m2"}));
    auto all = names("");
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"l1", "m1", "m2"}));
    EXPECT_TRUE(names("nope").empty());
}

TEST_F(Jobs, TeardownRemovesEveryJobOfTheOwner) {
    const auto luau = [](double fn) {
        return Json{{"phase", "main"}, {"executor", {{"kind", "luau"}, {"luau_fn_id", fn}}}};
    };
    const JobId a = register_job(state(), vorn::reflect::JsonValue(luau(12)), "sc_owner");
    const JobId kernel = register_job(
        state(),
        vorn::reflect::JsonValue(
            Json{{"phase", "late"}, {"executor", {{"kind", "kernel"}, {"kernel", "copy_buffer"}}}}),
        "sc_owner");
    const JobId b = register_job(state(), vorn::reflect::JsonValue(luau(13)), "sc_owner");
    const JobId other = register_job(state(), vorn::reflect::JsonValue(luau(14)), "sc_other");
    const JobId unowned = add(stub());
    registry().jobs.at(a).refcount = 3;  // the sweep ignores reference counts
    EXPECT_EQ(table.jobs_release_owner(table.context, "sc_owner"), (std::vector<int>{12, 13}));
    for (JobId gone : {a, kernel, b})
        EXPECT_FALSE(table.job_inspect(table.context, gone).has_value());
    EXPECT_TRUE(table.job_inspect(table.context, other).has_value());
    EXPECT_TRUE(table.job_inspect(table.context, unowned).has_value());
    EXPECT_TRUE(table.jobs_release_owner(table.context, "sc_owner").empty());
}

TEST_F(Jobs, TheRunningComponentOwnsTheJobsItRegisters) {
    // The world's scripts are inside the component's code.
    host().run().current_instance = scripting::CurrentInstance{"sc_abc", "ent_1", nullptr};
    const JobId owned = add(stub());
    host().run().current_instance.reset();
    const JobId free = add(stub());
    EXPECT_TRUE(table.jobs_release_owner(table.context, "sc_abc")
                    .empty());  // no script functions among them
    EXPECT_FALSE(table.job_inspect(table.context, owned).has_value());
    EXPECT_TRUE(table.job_inspect(table.context, free).has_value());
}

TEST_F(Jobs, OwnerSweepWithoutAStateAnswersNothing) {
    world.remove_resource<SubstrateState>();
    EXPECT_TRUE(table.jobs_release_owner(table.context, "sc_owner").empty());
    EXPECT_EQ(add(stub()), 0u);
}

// ---- The runner ----

class JobRunner : public Jobs {
  protected:
    void SetUp() override {
        Jobs::SetUp();
        world.insert_resource(ComputeCommandQueue{});
        take_pending_job_releases();
    }
};

TEST_F(JobRunner, PhaseRunsInListOrderUnlessOrderingSaysOtherwise) {
    ASSERT_NE(add(compute("a")), 0u);
    Json b = compute("b");
    b["name"] = "B";
    ASSERT_NE(add(b), 0u);
    Json c = compute("c");
    c["ordering"] = {{"before", {"B"}}};
    ASSERT_NE(add(c), 0u);
    Json late = compute("late");
    late["phase"] = "late";
    ASSERT_NE(add(late), 0u);
    run();
    EXPECT_EQ(dispatched_shaders(), (std::vector<std::string>{"a", "c", "b", "late"}));
}

TEST_F(JobRunner, ACycleSkipsItsWholePhaseSilently) {
    Json x = compute("x");
    x["name"] = "X";
    Json y = compute("y");
    y["name"] = "Y";
    y["ordering"] = {{"after", {"X"}}};
    const JobId xid = add(x);
    ASSERT_NE(xid, 0u);
    ASSERT_NE(add(y), 0u);
    ASSERT_NE(add(compute("outside")), 0u);
    Json late = compute("late");
    late["phase"] = "late";
    ASSERT_NE(add(late), 0u);
    // Registration refuses cycles; a record changed behind its back is what the runner guards.
    registry().jobs.at(xid).after = {"Y"};
    run();
    EXPECT_EQ(dispatched_shaders(), (std::vector<std::string>{"late"}));
    EXPECT_EQ(table.job_status(table.context, xid), "pending");
}

TEST_F(JobRunner, AFailingJobIsRecordedAndTheOthersStillRun) {
    const JobId kernel = add(Json{{"name", "k"},
                                  {"phase", "main"},
                                  {"executor", {{"kind", "kernel"}, {"kernel", "copy_buffer"}}}});
    Json after = compute("after");
    after["ordering"] = {{"after", {"k"}}};
    ASSERT_NE(add(after), 0u);
    const JobId missing =
        add(Json{{"phase", "main"},
                 {"executor", {{"kind", "kernel"}, {"kernel", "fill_buffer"}, {"value", {1}}}}});
    std::get<KernelExecutor>(registry().jobs.at(missing).executor).kernel_id = 77;
    run();
    EXPECT_EQ(dispatched_shaders(), (std::vector<std::string>{"after"}));
    EXPECT_EQ(row(kernel)["status"], "errored");
    EXPECT_EQ(row(kernel)["last_error"], "bad job shape: copy_buffer: reads[0] must be Buffer");
    EXPECT_EQ(row(missing)["last_error"], "unknown kernel id KernelId(77)");
    EXPECT_TRUE(profiled("substrate.kernel.copy_buffer"));
    EXPECT_TRUE(profiled("substrate.kernel.unknown"));
    EXPECT_TRUE(profiled("substrate.job.main.k"));
    EXPECT_TRUE(profiled("system.schedule.post_logic.run_substrate_jobs"));

    // Errored jobs are skipped until resumed.
    world.resource_mut<ComputeCommandQueue>()->ready.clear();
    run();
    EXPECT_EQ(dispatched_shaders(), (std::vector<std::string>{"after"}));
}

TEST_F(JobRunner, PausedJobsAreSkippedAndAMissingQueueFailsComputeJobs) {
    const JobId paused = add(compute("paused"));
    ASSERT_TRUE(table.job_pause(table.context, paused));
    const JobId running = add(compute("running"));
    run();
    EXPECT_EQ(dispatched_shaders(), (std::vector<std::string>{"running"}));
    EXPECT_TRUE(profiled("substrate.kernel.compute.running"));
    EXPECT_TRUE(profiled("substrate.job.main." + std::to_string(running)));

    world.remove_resource<ComputeCommandQueue>();
    run();
    EXPECT_EQ(row(running)["last_error"], "ComputeCommandQueue resource missing");
    EXPECT_EQ(row(paused)["status"], "pending");
}

TEST_F(JobRunner, LuauJobBeforeTheStateIsPublished) {
    const JobId id =
        add(Json{{"phase", "main"}, {"executor", {{"kind", "luau"}, {"luau_fn_id", 5}}}});
    run(nullptr);
    EXPECT_EQ(row(id)["last_error"],
              "[substrate] Luau state pointer not yet published — job tried to run before "
              "publish_lua_state_for_sync");
    EXPECT_EQ(table.job_status(table.context, id), "errored");
    EXPECT_TRUE(profiled("substrate.kernel.luau"));
    ASSERT_TRUE(table.job_resume(table.context, id));
    EXPECT_EQ(table.job_status(table.context, id), "pending");
}

TEST_F(JobRunner, ReleaseRequestsByNameOrDecimalIdWithinTheirPhase) {
    for (int i = 0; i < 11; ++i)
        add(stub("filler"));
    const JobId twelve = add(stub());
    ASSERT_EQ(twelve, 12u);
    const JobId named = add(named_stub("drop"));
    const JobId shared = add(named_stub("shared"));
    registry().jobs.at(shared).refcount = 2;
    struct Case {
        const char* phase;
        const char* target;
        bool releases_twelve;
    };
    const std::vector<Case> cases = {{"main", "-12", false},
                                     {"late", "12", false},
                                     {"main", "12x", false},
                                     {"main", "+12", true}};
    for (const auto& c : cases) {
        queue_job_release(c.phase, c.target);
        run();
        EXPECT_EQ(table.job_inspect(table.context, twelve).has_value(), !c.releases_twelve)
            << c.target;
    }
    queue_job_release("late", "drop");
    queue_job_release("main", "drop");
    queue_job_release("main", "shared");
    run();
    EXPECT_FALSE(table.job_inspect(table.context, named).has_value());
    EXPECT_EQ(row(shared)["refcount"], 1);
}

TEST_F(JobRunner, WithoutAStateQueuedReleasesAreDropped) {
    const JobId id = add(named_stub("kept"));
    auto saved = world.remove_resource<SubstrateState>();
    queue_job_release("main", "kept");
    run();
    world.insert_resource(std::move(*saved));
    run();
    EXPECT_TRUE(table.job_inspect(table.context, id).has_value());
}

}  // namespace
}  // namespace vorn::engine
