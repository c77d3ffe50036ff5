--!nocheck
-- The world's entry script. It runs once the world's content is ready; put the code that
-- builds the world at start-up in onWorldLoad.

local World = {}

local SETTINGS = "/source/.world_settings"

-- The scene the world opens into: `startup_scene` in the [world] section of the settings
-- file, read as the engine reads that file (quotes around a value are not part of it).
local function startup_scene()
	local ok, text = pcall(vfs.read, SETTINGS)
	if not ok or type(text) ~= "string" then
		return nil
	end
	local section = ""
	for line in string.gmatch(text .. "\n", "([^\n]*)\n") do
		line = string.match(line, "^%s*(.-)%s*$")
		local header = string.match(line, "^%[(.*)%]$")
		if header ~= nil then
			section = header
		elseif section == "world" and string.sub(line, 1, 1) ~= "#" then
			local key, value = string.match(line, "^([^=]-)%s*=%s*(.*)$")
			if key == "startup_scene" then
				value = string.match(value, '^"*(.-)"*$')
				return if value ~= "" then value else nil
			end
		end
	end
	return nil
end

function World.onWorldLoad()
	local scene = startup_scene()
	if scene == nil then
		print("[world] default world loaded in " .. engine.mode() .. " mode without a start-up scene")
		return
	end
	local ok, layer = pcall(layers.load, scene)
	if not ok then
		log.error("[world] the start-up scene '" .. scene .. "' did not load: " .. tostring(layer))
		return
	end
	print("[world] default world loaded in " .. engine.mode() .. " mode: opened scene '" .. layer.name .. "'")
end

return World
