// A world script drives a rigid body through the physics bindings in a real headless run: the
// push and the spin reach the body at once (a body not built yet is built for the push), and
// the physics step moves it. Its spawns, moves
// and despawns land inside the call that makes them.

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "process.hpp"

namespace vorn::native::testing {
namespace {

// The world's entry script: a dynamic crate in a world without gravity, pushed along x and
// spun about y once its body exists, then measured some frames later.
constexpr const char* kWorldScript = R"(--!nocheck
local World = {}
function World.onWorldLoad()
	local crate = entity.spawn({ name = "Crate", position = { x = 0, y = 5, z = 0 } })
	local parts = __native_entity.component_subproxy(crate.id)
	parts:add("Physics", { body_type = "Dynamic" })
	parts:add("Collider", {})
	__pause.set(false)
	task.spawn(function()
		task.waitFrames(3)
		__physics.setGravity({ x = 0, y = 0, z = 0 })
		local x0 = __native_transform.position(crate.id)
		__physics.setVelocity(crate.id, 0, 0, 0)
		__physics.applyImpulse(crate.id, { x = 10, y = 0, z = 0 })
		__physics.applyTorque(crate.id, 0, 50, 0)
		local v = __physics.getVelocity(crate.id)
		print(string.format("PHYSICS-PUSHED %.3f %.3f", x0, v.x))
		-- A crate given physics in this very call has no body yet: the push builds it.
		local late = entity.spawn({ name = "Late", position = { x = 20, y = 5, z = 0 } })
		local late_parts = __native_entity.component_subproxy(late.id)
		late_parts:add("Physics", { body_type = "Dynamic" })
		late_parts:add("Collider", {})
		__physics.applyImpulse(late.id, 0, 4, 0)
		print(string.format("PHYSICS-ON-DEMAND %.3f", __physics.getVelocity(late.id).y))
		-- Inside a queue() scope the push waits for the router: nothing changed on the next line.
		__native_queue.enter()
		__physics.applyImpulse(late.id, 0, 4, 0)
		__native_queue.exit()
		print(string.format("PHYSICS-QUEUED %.3f", __physics.getVelocity(late.id).y))
		task.waitFrames(20)
		local x1 = __native_transform.position(crate.id)
		local w = __physics.getAngularVelocity(crate.id)
		print(string.format("PHYSICS-MOVED %.3f %.3f", x1, w.y))
		local ok, why = pcall(__physics.applyImpulse, crate.id, { x = 1 })
		print("PHYSICS-REFUSED " .. tostring(why))
	end)
end
return World
)";

// A development run over the source library whose default world runs `script`.
ProcessResult run_physics_world(const Scratch& scratch, const char* script) {
    const fs::path source = fs::path(VORN_SOURCE_DIR) / "src" / "lua";
    fs::create_directory_symlink(source / "lib", scratch.dir() / "lib");
    const fs::path templates = scratch.dir() / "trusted" / "templates" / "default_world";
    fs::create_directories(templates);
    fs::copy_file(source / "trusted" / ".entrypoint.luau",
                  scratch.dir() / "trusted" / ".entrypoint.luau");
    std::ofstream(templates / ".world_entrypoint.luau") << script;
    RunOptions options;
    options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
    options.env["VORN_LOG_DIR"] = std::nullopt;
    return run_process(scratch,
                       {"--offline", "--headless", "--dev", "--lib-path",
                        (scratch.dir() / "lib").string(), "--mcp-port", "0", "--max-ticks", "60"},
                       options);
}

TEST(PhysicsScriptProcess, AScriptPushesAndSpinsABodyAndTheStepMovesIt) {
    Scratch scratch("physics_script");
    auto result = run_physics_world(scratch, kWorldScript);
    const std::string log = result.out + result.err;
    ASSERT_FALSE(result.timed_out) << log;
    ASSERT_EQ(result.status, 0) << log;

    auto numbers_after = [&](const std::string& marker) {
        const auto at = log.find(marker);
        std::pair<double, double> out{0, 0};
        if (at == std::string::npos) return std::optional<std::pair<double, double>>();
        std::istringstream(log.substr(at + marker.size())) >> out.first >> out.second;
        return std::optional(out);
    };
    auto pushed = numbers_after("PHYSICS-PUSHED ");
    auto on_demand = numbers_after("PHYSICS-ON-DEMAND ");
    auto queued = numbers_after("PHYSICS-QUEUED ");
    ASSERT_TRUE(on_demand && queued) << log;
    EXPECT_NEAR(on_demand->first, 4.0, 1e-3) << log;
    EXPECT_NEAR(queued->first, 4.0, 1e-3) << log;
    EXPECT_EQ(log.find("did nothing: the entity carries no rigid body"), std::string::npos) << log;
    auto moved = numbers_after("PHYSICS-MOVED ");
    ASSERT_TRUE(pushed && moved) << log;
    // A 10 N s impulse on the 1 kg crate is 10 m/s at once, before any step.
    EXPECT_NEAR(pushed->second, 10.0, 1e-3) << log;
    // Twenty frames later the steps have carried it along x, and it turns about y.
    EXPECT_GT(moved->first - pushed->first, 1.0) << log;
    EXPECT_GT(moved->second, 0.1) << log;
    EXPECT_NE(log.find("PHYSICS-REFUSED physics.applyImpulse: argument 'impulse' table needs "
                       "numeric x/y/z (or [1],[2],[3]) components"),
              std::string::npos)
        << log;
}

// A script edits the Physics record of a falling crate (through reflection, as tools and the
// inspector do); the body follows the record: without gravity it stops falling, and as a
// static body it stays where it is, while an untouched crate falls.
constexpr const char* kRecordScript = R"(--!nocheck
local World = {}
local function height(id)
	local _, y = __native_transform.position(id)
	return y
end
function World.onWorldLoad()
	local floating = entity.spawn({ name = "Floating", position = { x = 0, y = 50, z = 0 } })
	local pinned = entity.spawn({ name = "Pinned", position = { x = 5, y = 50, z = 0 } })
	local falling = entity.spawn({ name = "Falling", position = { x = 10, y = 50, z = 0 } })
	for _, crate in ipairs({ floating, pinned, falling }) do
		local parts = __native_entity.component_subproxy(crate.id)
		parts:add("Physics", { body_type = "Dynamic" })
		parts:add("Collider", {})
	end
	__pause.set(false)
	task.spawn(function()
		task.waitFrames(3)
		__reflect.set(floating.id, "Physics", "gravity_scale", 0)
		__physics.setVelocity(floating.id, 0, 0, 0)
		__reflect.set(pinned.id, "Physics", "body_type", "Static")
		task.waitFrames(2)
		local a0, b0, c0 = height(floating.id), height(pinned.id), height(falling.id)
		task.waitFrames(20)
		print(string.format("PHYSICS-RECORD %.3f %.3f %.3f", height(floating.id) - a0,
			height(pinned.id) - b0, height(falling.id) - c0))
	end)
end
return World
)";

TEST(PhysicsScriptProcess, TheBodyFollowsItsEditedPhysicsRecord) {
    Scratch scratch("physics_record");
    auto result = run_physics_world(scratch, kRecordScript);
    const std::string log = result.out + result.err;
    ASSERT_EQ(result.status, 0) << log;
    const auto at = log.find("PHYSICS-RECORD ");
    ASSERT_NE(at, std::string::npos) << log;
    double floating = -1, pinned = -1, falling = 0;
    std::istringstream(log.substr(at + 15)) >> floating >> pinned >> falling;
    // Twenty frames of free fall are well over a metre, as the untouched crate shows.
    EXPECT_LT(falling, -0.5) << log;
    EXPECT_NEAR(floating, 0.0, 0.05) << log;
    EXPECT_NEAR(pinned, 0.0, 1e-3) << log;
}

// Entities spawned one by one and in a batch, moved and despawned by a world script: each write
// is a command the world's immediate sink applies at once, so the next line reads it back.
constexpr const char* kWritesScript = R"(--!nocheck
local World = {}
function World.onWorldLoad()
	task.spawn(function()
		task.waitFrames(2)
		local mover = entity.spawn({ name = "Mover" })
		__native_transform.position(mover.id, 1, 2, 3)
		local x, y, z = __native_transform.position(mover.id)
		print(string.format("WRITES-SPAWNED %s %.1f %.1f %.1f", tostring(entity.exists(mover.id)), x, y, z))
		local row = entity.batchSpawn(3, "Row")
		print(string.format("WRITES-BATCH %d %s", #row, tostring(entity.find("Row2") ~= nil)))
		entity.despawn(mover.id)
		print("WRITES-DESPAWNED " .. tostring(entity.exists(mover.id)))
		task.waitFrames(2)
		print("WRITES-LATER " .. tostring(entity.exists(mover.id)) .. " " .. tostring(entity.exists(row[3])))
	end)
end
return World
)";

TEST(PhysicsScriptProcess, AWorldScriptsSpawnsMovesAndDespawnsLandAtOnce) {
    Scratch scratch("script_writes");
    auto result = run_physics_world(scratch, kWritesScript);
    const std::string log = result.out + result.err;
    ASSERT_EQ(result.status, 0) << log;
    EXPECT_NE(log.find("WRITES-SPAWNED true 1.0 2.0 3.0"), std::string::npos) << log;
    EXPECT_NE(log.find("WRITES-BATCH 3 true"), std::string::npos) << log;
    EXPECT_NE(log.find("WRITES-DESPAWNED false"), std::string::npos) << log;
    EXPECT_NE(log.find("WRITES-LATER false true"), std::string::npos) << log;
}

// A script's transform writes and re-parenting, each one command on the route its queue picks:
// outside queue() the next line reads the write back (local and world values alike), a write
// the world cannot take raises the binding's error in the script, and inside queue() the write
// waits for the router. A native component's removal takes the same route.
constexpr const char* kTransformScript = R"(--!nocheck
local World = {}
function World.onWorldLoad()
	task.spawn(function()
		task.waitFrames(2)
		local T = __native_transform
		local base = entity.spawn({ name = "Base", position = { x = 10, y = 0, z = 0 } })
		local arm = entity.spawn({ name = "Arm", position = { x = 12, y = 1, z = 0 } })
		__native_entity.setParent(arm.id, base.id, { keepWorldTransform = true })
		local lx = T.position(arm.id)
		local wx, wy = T.worldPosition(arm.id)
		print(string.format("TRANSFORM-PARENTED %.1f %.1f %.1f", lx, wx, wy))
		T.worldPosition(arm.id, 20, 0, 0)
		print(string.format("TRANSFORM-WORLD %.1f", (T.position(arm.id))))
		T.rotation(arm.id, 0, 90, 0)
		local _, qy = T.rotation(arm.id)
		T.scale(arm.id, 2, 2, 2)
		print(string.format("TRANSFORM-TURNED %.3f %.1f", qy, (T.scale(arm.id))))
		-- Values past the shared limits become the neutral ones, through the proxy as well.
		local far = entity.spawn({ name = "Far" })
		far.position = vector.create(1e6, 2, 3)
		far.localScale = vector.create(-1, 0, 2)
		local fp, fs = far.position, far.localScale
		print(string.format("TRANSFORM-SANITISED %.1f %.1f %.1f %.1f %.1f %.1f", fp.x, fp.y, fp.z, fs.x, fs.y, fs.z))
		local _, ghost = pcall(T.position, "ent_nobody", 1, 2, 3)
		print("TRANSFORM-GHOST " .. tostring(ghost))
		local _, nan = pcall(T.position, arm.id, 0 / 0, 0, 0)
		print("TRANSFORM-NAN " .. tostring(nan))
		__native_queue.enter()
		T.position(base.id, 5, 0, 0)
		local queued = T.position(base.id)
		__native_queue.exit()
		print(string.format("TRANSFORM-QUEUED %.1f", queued))
		-- A component removal is one command too: inside queue() it waits, outside it lands.
		__native.insertSync(arm.id, "Light", {})
		__native_queue.enter()
		__native.remove(arm.id, "Light")
		local kept = __native.has(arm.id, "Light")
		__native_queue.exit()
		__native.insertSync(base.id, "Light", {})
		__native.remove(base.id, "Light")
		print("NATIVE-REMOVE " .. tostring(kept) .. " " .. tostring(__native.has(base.id, "Light")))
		task.waitFrames(2)
		print(string.format("TRANSFORM-LANDED %.1f", (T.position(base.id))))
		print("NATIVE-REMOVE-LANDED " .. tostring(__native.has(arm.id, "Light")))
	end)
end
return World
)";

TEST(PhysicsScriptProcess, TransformWritesReadBackAtOnceAndRefusalsReachTheScript) {
    Scratch scratch("script_transforms");
    auto result = run_physics_world(scratch, kTransformScript);
    const std::string log = result.out + result.err;
    ASSERT_EQ(result.status, 0) << log;
    EXPECT_NE(log.find("TRANSFORM-PARENTED 2.0 12.0 1.0"), std::string::npos) << log;
    EXPECT_NE(log.find("TRANSFORM-WORLD 10.0"), std::string::npos) << log;
    EXPECT_NE(log.find("TRANSFORM-SANITISED 0.0 0.0 0.0 1.0 1.0 1.0"), std::string::npos) << log;
    EXPECT_NE(log.find("TRANSFORM-TURNED 0.707 2.0"), std::string::npos) << log;
    EXPECT_NE(log.find("TRANSFORM-GHOST __native_transform.position: entity 'ent_nobody' not "
                       "found or has no Transform"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("TRANSFORM-NAN __native_transform.position: entity '"), std::string::npos)
        << log;
    EXPECT_NE(log.find("TRANSFORM-QUEUED 10.0"), std::string::npos) << log;
    EXPECT_NE(log.find("TRANSFORM-LANDED 5.0"), std::string::npos) << log;
    EXPECT_NE(log.find("NATIVE-REMOVE true false"), std::string::npos) << log;
    EXPECT_NE(log.find("NATIVE-REMOVE-LANDED false"), std::string::npos) << log;
}

// Crates hung from static posts by each kind of joint, and one tied to an id that names no
// entity: the joints hold what they should while the untied crate falls.
constexpr const char* kJointScript = R"(--!nocheck
local World = {}
local function at(id)
	local x, y, z = __native_transform.position(id)
	return x, y, z
end
local kinds = {
	-- The anchors of the fixed, ball and hinge joints meet at the post's centre.
	{ "Fixed", { anchor_self = { x = 0, y = 2, z = 0 } } },
	{ "Rope", {} },
	{ "Ball", { anchor_self = { x = 0, y = 2, z = 0 } } },
	{ "Hinge", { anchor_self = { x = 0, y = 2, z = 0 }, axis = { x = 0, y = 0, z = 1 } } },
	{ "Spring", { stiffness = 400, damping = 40, rest_length = 2 } },
	{ "Prismatic", {} },
	{ "Untied", {} },
}
function World.onWorldLoad()
	local crates = {}
	for i, kind in ipairs(kinds) do
		local x = i * 10
		local post = entity.spawn({ name = "Post" .. kind[1], position = { x = x, y = 50, z = 0 } })
		local posts = __native_entity.component_subproxy(post.id)
		posts:add("Physics", { body_type = "Static" })
		posts:add("Collider", {})
		local crate = entity.spawn({ name = "Crate" .. kind[1], position = { x = x, y = 48, z = 0 } })
		local parts = __native_entity.component_subproxy(crate.id)
		parts:add("Physics", { body_type = "Dynamic" })
		parts:add("Collider", {})
		local joint = kind[2]
		joint.joint_type = kind[1] == "Untied" and "Fixed" or string.lower(kind[1])
		joint.connected_entity_id = kind[1] == "Untied" and "nobody" or post.id
		parts:add("PhysicsJoint", joint)
		crates[i] = crate
	end
	__pause.set(false)
	task.spawn(function()
		task.waitFrames(3)
		for i, kind in ipairs(kinds) do
			-- A sideways push: a ball or a hinge swings, a slider stays on its line.
			if kind[1] == "Ball" or kind[1] == "Hinge" or kind[1] == "Prismatic" then
				__physics.applyImpulse(crates[i].id, { x = 3, y = 0, z = 0 })
			end
		end
		task.waitFrames(40)
		for i, kind in ipairs(kinds) do
			local x, y, z = at(crates[i].id)
			print(string.format("JOINT %s %s %.3f %.3f %.3f", kind[1],
				tostring(__reflect.get(crates[i].id, "PhysicsJoint", "joint_type")), x - i * 10, y - 50, z))
		end
	end)
end
return World
)";

TEST(PhysicsScriptProcess, EachJointKindHoldsItsCrateToItsPost) {
    Scratch scratch("physics_joints");
    auto result = run_physics_world(scratch, kJointScript);
    const std::string log = result.out + result.err;
    ASSERT_EQ(result.status, 0) << log;
    struct Seen {
        std::string type;
        double dx = 0, dy = 0, dz = 0;
    };
    std::map<std::string, Seen> seen;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("JOINT ");
        if (at == std::string::npos) continue;
        std::istringstream in(line.substr(at + 6));
        std::string kind;
        Seen s;
        in >> kind >> s.type >> s.dx >> s.dy >> s.dz;
        seen[kind] = s;
    }
    ASSERT_EQ(seen.size(), 7u) << log;
    auto distance = [](const Seen& s) { return std::sqrt(s.dx * s.dx + s.dy * s.dy + s.dz * s.dz); };
    // The reflected kind is the variant the lower-case JSON name chose.
    EXPECT_EQ(seen["Rope"].type, "Rope");
    EXPECT_EQ(seen["Prismatic"].type, "Prismatic");
    // Fixed: where it was made, two below its post.
    EXPECT_NEAR(seen["Fixed"].dx, 0.0, 0.05) << log;
    EXPECT_NEAR(seen["Fixed"].dy, -2.0, 0.05) << log;
    // Rope, ball and hinge: never further than two from the post; the push swung the ball and
    // the hinge along x, and the hinge about z keeps it in its plane.
    EXPECT_LT(distance(seen["Rope"]), 2.1) << log;
    EXPECT_NEAR(distance(seen["Ball"]), 2.0, 0.1) << log;
    EXPECT_NEAR(distance(seen["Hinge"]), 2.0, 0.1) << log;
    EXPECT_GT(std::abs(seen["Hinge"].dx), 0.05) << log;
    EXPECT_NEAR(seen["Hinge"].dz, 0.0, 0.02) << log;
    // Spring: near its rest length below the post (its weight stretches it a little).
    EXPECT_NEAR(seen["Spring"].dy, -2.0, 0.3) << log;
    // Slider along the post's y axis: the sideways push does not move it off that line.
    EXPECT_NEAR(seen["Prismatic"].dx, 0.0, 0.05) << log;
    EXPECT_LT(seen["Prismatic"].dy, -2.5) << log;
    // Tied to nobody: it falls.
    EXPECT_LT(seen["Untied"].dy, -3.0) << log;
}

// A four-wheeled tonne of chassis dropped onto a floor: its wheels find the floor with their
// suspension rays and write their contact state; a crate scaled up by a script is hit where only
// the larger box reaches.
constexpr const char* kWheelScript = R"(--!nocheck
local World = {}
function World.onWorldLoad()
	local floor = entity.spawn({ name = "Floor", position = { x = 0, y = -1, z = 0 } })
	local floors = __native_entity.component_subproxy(floor.id)
	floors:add("Physics", { body_type = "Static" })
	floors:add("Collider", { size = { x = 50, y = 0.5, z = 50 }, explicit_size = true })
	local car = entity.spawn({ name = "Car", position = { x = 0, y = 0.5, z = 0 } })
	local cars = __native_entity.component_subproxy(car.id)
	cars:add("Physics", { body_type = "Dynamic", mass = 1000 })
	cars:add("Collider", { size = { x = 1, y = 0.25, z = 2 }, explicit_size = true })
	local wheels = {}
	for i, corner in ipairs({ { -1, -1.5 }, { 1, -1.5 }, { -1, 1.5 }, { 1, 1.5 } }) do
		local wheel = entity.spawn({ name = "Wheel" .. i, parent = car.id,
			position = { x = corner[1], y = -0.2, z = corner[2] } })
		__native_entity.component_subproxy(wheel.id):add("WheelCollider",
			{ radius = 0.35, spring_rate = 35000, damper_rate = 3500 })
		wheels[i] = wheel
	end
	local crate = entity.spawn({ name = "Crate", position = { x = 20, y = 0, z = 0 } })
	local crates = __native_entity.component_subproxy(crate.id)
	crates:add("Physics", { body_type = "Static" })
	crates:add("Collider", {})
	__pause.set(false)
	task.spawn(function()
		task.waitFrames(3)
		local down = { x = 0, y = -1, z = 0 }
		local before = __physics.raycast({ x = 20.8, y = 10, z = 0 }, down, 20, floor.id)
		__native_transform.scale(crate.id, 2, 2, 2)
		local touched = {}
		for _ = 1, 30 do
			task.waitFrames(1)
			for i, wheel in ipairs(wheels) do
				local function get(field) return __reflect.get(wheel.id, "WheelCollider", field) end
				if get("is_grounded") and get("compression") > 0 and get("compression") <= 1
					and get("hit_point").y < -0.45 and get("hit_point").y > -0.55 then
					touched[i] = true
				end
			end
		end
		local after = __physics.raycast({ x = 20.8, y = 10, z = 0 }, down, 20, floor.id)
		print(string.format("SCALED %s %s", tostring(before ~= nil), after and string.format("%.2f", after.distance) or "miss"))
		print(string.format("WHEELS %s %s %s %s", tostring(touched[1] == true), tostring(touched[2] == true),
			tostring(touched[3] == true), tostring(touched[4] == true)))
	end)
end
return World
)";

TEST(PhysicsScriptProcess, WheelsFindTheFloorAndAScaledColliderGrows) {
    Scratch scratch("physics_wheels");
    auto result = run_physics_world(scratch, kWheelScript);
    const std::string log = result.out + result.err;
    ASSERT_EQ(result.status, 0) << log;
    EXPECT_NE(log.find("SCALED false 9.00"), std::string::npos) << log;
    // Each wheel's ray met the floor's top (y -0.5) and its suspension was pressed.
    EXPECT_NE(log.find("WHEELS true true true true"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorn::native::testing
