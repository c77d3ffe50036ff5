--!nocheck
-- The trusted entrypoint. It runs once, before any user script exists, and must return
-- without yielding: whatever has to wait runs as a task that the engine resumes each frame.

local args = CLI_ARGS or {}

-- Agents' failed chunks carry their hints from the first frame on.
require("/vorn/trusted/error_hints")

-- The boot profile decides the engine mode: the editor starts in edit, a runtime in play.
local function boot_profile()
	local profile = args.profile
	if profile == nil then
		profile = "editor"
	elseif profile ~= "editor" and profile ~= "runtime" then
		log.warn("[trusted] boot: invalid --profile=" .. tostring(profile) .. "; falling back to editor")
		profile = "editor"
	end
	-- A world pack, and a pack sealed from a published commit, only ever run as a runtime.
	if args.pack ~= nil or (args.pack_export and args.pack_source == "pondrake") then
		profile = "runtime"
	end
	return profile
end

local profile = boot_profile()
__engineSettings.set("profile", profile)

-- A world with no entry script of its own starts as the default world: its settings, the
-- scene it opens into and the entry script that opens it. Files the world already has are
-- never replaced; the entry script comes last, so a world whose seeding broke off is seeded
-- again on its next start.
local TEMPLATE_ROOT = "/vorn/trusted/templates/default_world/"
local DEFAULT_WORLD_FILES = {
	".world_settings",
	"scenes/main.scene/.metadata",
	"scenes/main.scene/README.md",
	"scenes/main.scene/entrypoint.luau",
	"scenes/main.scene/scene.json",
	".world_entrypoint.luau",
}

local function seed_default_world()
	if __vfs.exists("/source/.world_entrypoint.luau") then
		return
	end
	for _, name in DEFAULT_WORLD_FILES do
		local text = __vfs.read(TEMPLATE_ROOT .. name)
		if text == nil then
			log.warn("[trusted] boot: default world template " .. name .. " is missing")
		elseif not __vfs.exists("/source/" .. name) then
			local written, message = __vfs.write("/source/" .. name, text, { overwrite = false })
			if not written then
				log.warn("[trusted] boot: could not seed " .. name .. ": " .. tostring(message))
			end
		end
	end
end

-- Offline, the default world is the world's content: it lands before the mode is set, so that
-- a runtime start plays those files instead of taking them for edits made during play.
if args.offline then
	seed_default_world()
end
__mode.set(if profile == "runtime" then "play" else "edit")

-- Offline: there is no world to fetch, so the world's own scripts may start once the
-- engine has run a few frames.
if args.offline then
	task.spawn(function()
		task.waitFrames(4)
		__world.markReady()
	end)
end
