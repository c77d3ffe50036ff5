--!nocheck
-- A world that attaches the engine's native component kinds by name, the way scripts and
-- scene files do, and prints what the reflection registry then reads back: each kind's
-- starting values, what a spawn's data changed, and what the frame's systems made of them
-- (the sky taken up by the renderer, tessellation statuses, entities marked for deletion).
-- Every line starts with "BIND " and is compared with expected.txt.

local World = {}
local R = __reflect

local function say(...)
	local parts = {}
	for i = 1, select("#", ...) do
		table.insert(parts, tostring((select(i, ...))))
	end
	print("BIND " .. table.concat(parts, " "))
end

local function show(v)
	if type(v) == "number" then
		if v == math.huge then
			return "inf"
		end
		return string.format("%.4g", v)
	end
	if type(v) ~= "table" then
		return tostring(v)
	end
	local keys = {}
	for k in v do
		table.insert(keys, k)
	end
	table.sort(keys, function(a, b)
		return tostring(a) < tostring(b)
	end)
	local out = {}
	for _, k in keys do
		table.insert(out, (type(k) == "number" and "" or tostring(k) .. "=") .. show(v[k]))
	end
	return "{" .. table.concat(out, ",") .. "}"
end

-- Every reflected field of the component, in declaration order, as the registry reads it.
local function fields(e, kind)
	local schema = R.schema(kind)
	if not schema then
		say(kind, "not registered")
		return
	end
	local out = {}
	for _, field in schema do
		table.insert(out, field.name .. "=" .. show(R.get(e.id, kind, field.name)))
	end
	say(kind, table.concat(out, " "))
end

local kinds = {
	"Name", "PlayerOwned", "VizTransform", "MaterialRef", "MaterialOverride", "Visible",
	"RenderLayer", "VisibilityRange", "EntityVisuals", "Sky", "TextInstance", "UiWidget",
	"Tessellation", "Collider", "TransformConstraints", "WheelCollider", "Skeleton",
	"RetargetProfile", "Hidden", "Active", "Temporary", "AnimGraphComponent",
}

function World.onWorldLoad()
	-- Each kind on an entity of its own, from an empty data table: the starting values.
	local bare = {}
	for _, kind in kinds do
		bare[kind] = entity.spawn({ name = "bare_" .. kind, components = { [kind] = {} } })
	end
	-- Data as scripts write it: known keys applied, unknown and ill-typed ones skipped.
	local sky = entity.spawn({
		name = "sky",
		components = { Sky = { sky_type = "solid", solid_color = { 0, 1, 0 }, solid_r = 1, time_of_day = "12", turbidity = 7 } },
	})
	local text = entity.spawn({ name = "text", components = { TextInstance = { content = "hello", fontSize = 30 } } })
	local widget = entity.spawn({ name = "widget", components = { UiWidget = { layer = -3, visible = true } } })
	local tess = {
		ok = entity.spawn({ name = "t_ok", components = { MeshInstance = { mesh = "cube" }, Tessellation = { level = 4, displacement_scale = 0.05 } } }),
		clamped = entity.spawn({ name = "t_clamped", components = { MeshInstance = { mesh = "cube" }, Tessellation = { level = 9, source_mesh = "elsewhere" } } }),
		rejected = entity.spawn({ name = "t_rejected", components = { MeshInstance = { mesh = "cube" }, Tessellation = { mode = "dynamic" } } }),
		pending = entity.spawn({ name = "t_pending", components = { Tessellation = { level = "4" } } }),
	}
	local doomed = entity.spawn({ name = "doomed" })
	-- Marked for and kept out of multiplayer sync.
	local synced = entity.spawn({ name = "synced", position = { x = 1, y = 2, z = 3 } })
	local local_only = entity.spawn({ name = "local_only" })
	__native_entity.setSynced(synced.id, true)
	__native_entity.setSynced(local_only.id, false)

	task.spawn(function()
		task.waitFrames(2)
		for _, kind in kinds do
			fields(bare[kind], kind)
		end
		fields(sky, "Sky")
		say("sky handle", R.get(sky.id, "Sky", "handle"))
		-- The entity proxy sees engine components like script ones.
		local got = sky.component:get("Sky")
		say("sync", synced.component:has("SyncEntity"), synced.component:has("SyncExclude"),
			local_only.component:has("SyncEntity"), local_only.component:has("SyncExclude"),
			show(R.get(synced.id, "SyncEntity", "prev_scale")), R.get(synced.id, "SyncEntity", "session_scoped"))
		say("graph held", bare.AnimGraphComponent.component:has("AnimGraphComponent"), #R.schema("AnimGraphComponent"))
		say("proxy sees", sky.component:has("Sky"), sky.component:has("TextInstance"), text.component:has("TextInstance"),
			got and got.sky_type, got and got.solid_r, sky.component:get("TextInstance"))
		local view = vfs.read("/vorn/runtime/sky")
		say("renderer sky", view:match('"sky_type": "(%a+)"'), view:match('"turbidity": ([%d%.]+)'))
		fields(text, "TextInstance")
		say("widget", R.get(widget.id, "UiWidget", "layer"), R.get(widget.id, "UiWidget", "visible"))
		for _, label in { "ok", "clamped", "rejected", "pending" } do
			local e = tess[label]
			say("tessellation", label, R.get(e.id, "Tessellation", "status"), R.get(e.id, "Tessellation", "level"),
				R.get(e.id, "MeshInstance", "mesh") == "tessellated/" .. e.id)
		end

		-- A new level is processed again; a removed request shows the source mesh again.
		R.set(tess.ok.id, "Tessellation", "level", 1)
		tess.clamped.component:remove("Tessellation")
		doomed.component:add("MarkedForDeletion", {})
		task.waitFrames(3)
		say("tessellation again", R.get(tess.ok.id, "Tessellation", "status"), R.get(tess.ok.id, "Tessellation", "level"))
		say("tessellation removed", R.get(tess.clamped.id, "MeshInstance", "mesh"))
		say("marked for deletion", entity.exists(doomed.id))

		-- The last sky gone: the renderer's sky is switched off.
		for _, e in { sky, bare.Sky } do
			e.component:remove("Sky")
		end
		say("proxy sees removal at once", sky.component:has("Sky"))
		task.waitFrames(2)
		say("proxy sees removal", sky.component:has("Sky"), sky.component:get("Sky"))
		say("renderer sky after removal", vfs.read("/vorn/runtime/sky"):match('"sky_type": "(%a+)"'))
	end)
end

return World
