--!nocheck
-- How a toolbox tool behaves when called through `tools.<toolbox>.<tool>` or `tools.use`:
-- the call answers an envelope, { ok = true, value = ... } or { ok = false, error = ... },
-- with the tool's dotted name and how long it ran, so a failing tool never raises into the
-- caller's script. A tool that already answers an envelope keeps it.

local behavior = {}

local function envelope(name, started, ok, result)
	local ms = math.floor((os.clock() - started) * 1000 + 0.5)
	if not ok then
		local message = if type(result) == "string" then result else tostring(result)
		return { ok = false, error = message, tool = name, durationMs = ms }
	end
	if type(result) == "table" and type(rawget(result, "ok")) == "boolean" then
		if rawget(result, "tool") == nil then
			result.tool = name
		end
		if rawget(result, "durationMs") == nil then
			result.durationMs = ms
		end
		return result
	end
	return { ok = true, value = result, tool = name, durationMs = ms }
end

-- The running task keeps every envelope, so that the agent whose code made the calls sees
-- them with the task's result (or with its error).
local function recorded(answer)
	local record = __record_tool_result
	if type(record) == "function" then
		pcall(record, answer)
	end
	return answer
end

function behavior.wrap(fn, name)
	return function(...)
		local started = os.clock()
		local args = table.pack(...)
		return recorded(envelope(name, started, pcall(function()
			return fn(table.unpack(args, 1, args.n))
		end)))
	end
end

return behavior
