--!nocheck
local Json = require("@builtin::modules.json")

local M = {}

local LABEL = "scene.migrate_v6_to_v7"
local ENTRYPOINT_PATTERNS = {
	"avatar_default", "camera_default", "localPlayerReady", "avatar_edit", "avatar_play",
	"behavior_edit", "behavior_play", "settings.player", "settings.camera",
}

local function scene_json_path(opts)
	if type(opts.path) == "string" and opts.path ~= "" then
		return opts.path
	end
	local ref = opts.ref
	if type(ref) == "table" and type(ref.path) == "string" then
		return ref.path
	end
	if type(ref) == "string" then
		if string.sub(ref, 1, 1) == "/" then
			return ref
		end
		local ok, resolved = pcall(function()
			return asset.ref(ref, "scene")
		end)
		if ok and type(resolved) == "table" and type(resolved.path) == "string" then
			return resolved.path
		end
	end
	return nil
end

local function read_text(path)
	local ok, text = pcall(vfs.read, path)
	return if ok and type(text) == "string" then text else nil
end

-- The scene folder's last segment without ".scene", runs of other characters as "_": every id
-- injected into two migrated scenes differs.
local function folder_stem(path)
	local folder = string.match(path, "^(.*)/[^/]*$") or ""
	local segment = string.match(folder, "([^/]*)$") or ""
	segment = string.gsub(segment, "%.scene$", "")
	segment = string.gsub(segment, "[^%w]+", "_")
	segment = string.gsub(string.gsub(segment, "^_+", ""), "_+$", "")
	return if segment == "" then "scene" else segment
end

local function default_player_entities(stem)
	local prototype = stem .. "_default_social_player"
	return {
		{ id = stem .. "_playersetups", name = "PlayerSetups" },
		{
			id = prototype,
			name = "DefaultSocialPlayer",
			parent = stem .. "_playersetups",
			participation = "PrototypeOnly",
			components = Json.array({
				{
					type = "@builtin::components.PlayerPrototype",
					data = { body = stem .. "_default_body", camera = stem .. "_default_camerarig" },
				},
			}),
		},
		{
			id = stem .. "_default_body",
			name = "body",
			parent = prototype,
			components = Json.array({
				{ type = "@builtin::components.Asset", data = { source = "@builtin::avatars.humanoid" } },
			}),
		},
		{
			id = stem .. "_default_camerarig",
			name = "CameraRig",
			parent = prototype,
			networkScope = "OwnerOnly",
			transform = {
				position = Json.array({ 0, 2.2, -4.5 }),
				rotation = Json.array({ 0, -0.9961332, -0.0878564, 0 }),
				scale = Json.array({ 1, 1, 1 }),
			},
			components = Json.array({
				{
					type = "@builtin::components.Camera",
					data = {
						behavior = {
							__ref = "f45a966f-5a96-4f66-a0af-ca94e3ebd334",
							name = "orbital_follow",
							type = "component",
						},
					},
				},
			}),
		},
		{ id = stem .. "_spawns", name = "Spawns" },
		{
			name = "DefaultSpawn",
			parent = stem .. "_spawns",
			components = Json.array({
				{ type = "@builtin::components.PlayerSpawn", data = { prototype = prototype } },
			}),
		},
	}
end

-- Lines of the scene's entrypoint that still use the version 6 player and camera hooks; the
-- file itself is left as it is.
local function entrypoint_notes(scene_path)
	local text = read_text((string.match(scene_path, "^(.*)/[^/]*$") or "") .. "/entrypoint.luau")
	local notes = {}
	if text == nil then
		return notes
	end
	local number = 0
	for line in string.gmatch(text .. "\n", "([^\n]*)\n") do
		number += 1
		for _, pattern in ipairs(ENTRYPOINT_PATTERNS) do
			if string.find(line, pattern, 1, true) then
				table.insert(notes, { line = number, text = (string.gsub(line, "^%s+", "")), pattern = pattern })
				break
			end
		end
	end
	return notes
end

local function failed(message)
	return { status = "error", error = LABEL .. ": " .. message }
end

--!desc Rewrites a version 6 scene.json to version 7 in place: the player block becomes the
--!  scene's player intent, the camera block goes, and a scene that wanted a player gets the
--!  default player setup (prototype, body, camera rig, spawn). Other content is kept; the
--!  entrypoint is only scanned for lines that used the old player hooks.
--!arg opts { path = <vfs path to the scene or its scene.json> } or { ref = <scene ref/identity> }
--!return { status = "migrated" | "skipped" | "error", intent?, injected?, entrypointNotes?, error? }
--!example tools.scene.migrate_v6_to_v7({ path = "/vorn/source/scenes/main.scene" })
function M.migrate_v6_to_v7(opts: any)
	if type(opts) ~= "table" then
		error(LABEL .. ": requires an opts table", 0)
	end
	local path = scene_json_path(opts)
	if path == nil then
		error(LABEL .. ": requires { path = <vfs path> } or { ref = <scene ref/identity> }", 0)
	end
	if not string.find(path, "/scene%.json$") then
		path = if string.sub(path, -1) == "/" then path .. "scene.json" else path .. "/scene.json"
	end

	local text = read_text(path)
	if text == nil or text == "" then
		return failed(path .. " not found or empty")
	end
	local body = Json.decode(text)
	if type(body) ~= "table" then
		return failed(path .. " is not valid JSON")
	end
	if type(body.version) ~= "number" then
		return failed(path .. " has no numeric `version`")
	end
	if body.version >= 7 then
		return { status = "skipped", intent = if type(body.player) == "string" then body.player else nil }
	end
	if body.version < 6 then
		return failed(string.format("%s is version %d; only v6 migrates to v7", path, math.floor(body.version)))
	end

	local intent = if type(body.player) == "table" and body.player.required_in_play == true
		then "spawns"
		else "none"
	body.version = 7
	body.player = intent
	body.camera = nil
	local injected = nil
	if intent == "spawns" then
		if type(body.entities) ~= "table" then
			body.entities = Json.array()
		end
		local stem = folder_stem(path)
		local added = default_player_entities(stem)
		for _, record in ipairs(added) do
			table.insert(body.entities, record)
		end
		injected = { playerSetupId = stem .. "_default_social_player", entitiesAdded = #added }
	end
	if type(body.entities) == "table" then
		for _, record in ipairs(body.entities) do
			if type(record) == "table" and type(record.synced) ~= "boolean" then
				record.synced = false
			end
		end
	end

	local notes = entrypoint_notes(path)
	local ok, written = pcall(vfs.write, path, Json.encodePretty(body))
	if not ok or written == false then
		return failed(string.format("write failed for %s: %s", path, if ok then "the VFS refused it" else tostring(written)))
	end
	return { status = "migrated", intent = intent, injected = injected, entrypointNotes = notes }
end

return M
