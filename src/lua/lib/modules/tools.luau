--!nocheck
-- The `tools` namespace scripts and agents call toolbox tools through: `tools.<toolbox>`
-- is the toolbox bound in `tools.__scoped`, `tools.use(toolbox, tool, ...)` calls one tool
-- by name and `tools.get(identity)` reads one tool's catalogue entry from `api_spec`.

local M = {}

local function scoped(tools)
	local s = rawget(tools, "__scoped")
	if type(s) ~= "table" then
		s = {}
		-- A sealed namespace with no toolboxes bound stays without them: the caller hears
		-- which toolbox is missing rather than that a read-only table was written.
		if not table.isfrozen(tools) then
			rawset(tools, "__scoped", s)
		end
	end
	return s
end

function M.install(tools)
	local function use(toolbox, tool, ...)
		if type(toolbox) ~= "string" or type(tool) ~= "string" then
			error("tools.use: pass the toolbox and the tool name as strings", 2)
		end
		local box = scoped(tools)[toolbox]
		if type(box) ~= "table" then
			error("tools.use: unknown toolbox '" .. toolbox .. "'", 2)
		end
		local found, fn = pcall(function()
			return box[tool]
		end)
		if not found or type(fn) ~= "function" then
			error("tools.use: toolbox '" .. toolbox .. "' has no tool '" .. tool .. "'", 2)
		end
		return fn(...)
	end

	local function get(identity)
		if type(identity) ~= "string" then
			return nil
		end
		if string.sub(identity, 1, 6) == "tools." then
			identity = string.sub(identity, 7)
		end
		local dot = string.find(identity, ".", 1, true)
		if dot == nil then
			return nil
		end
		local spec = rawget(_G, "api_spec")
		local rows = type(spec) == "table" and spec[string.sub(identity, 1, dot - 1)] or nil
		if type(rows) ~= "table" then
			return nil
		end
		for _, row in ipairs(rows) do
			if row.name == identity then
				return row
			end
		end
		return nil
	end

	rawset(tools, "use", use)
	rawset(tools, "get", get)
	setmetatable(tools, {
		__index = function(_, key)
			return rawget(scoped(tools), key)
		end,
	})
	return tools
end

return M
