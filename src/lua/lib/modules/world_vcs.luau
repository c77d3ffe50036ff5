--!nocheck
-- The world's version control as scripts see it on the `world` global. Every call sends one
-- command through __spacetime_vcs, waits for its outcome and raises a failure ("ERR:...")
-- as a Luau error carrying the reason.

local vcs = __spacetime_vcs

-- ---- Waiting for an outcome -------------------------------------------------------------------

-- Inside a scheduler task the await hands the outcome over; a run that is resumed frame by
-- frame instead (the engine's code execution) gets nothing back from the yield and reads the
-- settled promise itself.
local function outcome(promise)
	while true do
		local settled, value = __promiseTryTake(promise)
		if settled then
			return value
		end
		value = task.await(promise)
		if value ~= nil then
			return value
		end
	end
end

local function run(promise)
	local text = outcome(promise)
	if type(text) == "string" then
		local reason = string.match(text, "^ERR:(.+)$")
		if reason ~= nil then
			error(reason, 0)
		end
	end
	return text
end

-- ---- JSON outcomes ----------------------------------------------------------------------------

local decode_value

local function skip(text, i)
	return string.find(text, "[^ \t\r\n]", i) or #text + 1
end

local escapes = { ['"'] = '"', ["\\"] = "\\", ["/"] = "/", b = "\b", f = "\f", n = "\n", r = "\r", t = "\t" }

local function decode_string(text, i)
	local parts = {}
	local j = i + 1
	while true do
		local stop = string.find(text, '["\\]', j)
		if stop == nil then
			error("unterminated string in version-control outcome", 0)
		end
		table.insert(parts, string.sub(text, j, stop - 1))
		if string.sub(text, stop, stop) == '"' then
			return table.concat(parts), stop + 1
		end
		local kind = string.sub(text, stop + 1, stop + 1)
		if kind == "u" then
			local code = tonumber(string.sub(text, stop + 2, stop + 5), 16) or 0xFFFD
			j = stop + 6
			if code >= 0xD800 and code <= 0xDBFF and string.sub(text, j, j + 1) == "\\u" then
				local low = tonumber(string.sub(text, j + 2, j + 5), 16) or 0
				if low >= 0xDC00 and low <= 0xDFFF then
					code = 0x10000 + (code - 0xD800) * 0x400 + (low - 0xDC00)
					j = j + 6
				end
			end
			table.insert(parts, utf8.char(code))
		else
			table.insert(parts, escapes[kind] or kind)
			j = stop + 2
		end
	end
end

local function decode_list(text, i, close, item)
	i = skip(text, i + 1)
	if string.sub(text, i, i) == close then
		return i + 1
	end
	while true do
		i = item(skip(text, i))
		i = skip(text, i)
		local c = string.sub(text, i, i)
		if c == close then
			return i + 1
		elseif c ~= "," then
			error("malformed version-control outcome", 0)
		end
		i = i + 1
	end
end

decode_value = function(text, i)
	local c = string.sub(text, i, i)
	if c == "{" then
		local object = {}
		local after = decode_list(text, i, "}", function(j)
			local key
			key, j = decode_string(text, j)
			j = skip(text, j)
			if string.sub(text, j, j) ~= ":" then
				error("malformed version-control outcome", 0)
			end
			local value
			value, j = decode_value(text, skip(text, j + 1))
			object[key] = value
			return j
		end)
		return object, after
	elseif c == "[" then
		local array = {}
		local after = decode_list(text, i, "]", function(j)
			local value
			value, j = decode_value(text, j)
			table.insert(array, value)
			return j
		end)
		return array, after
	elseif c == '"' then
		return decode_string(text, i)
	elseif string.sub(text, i, i + 3) == "true" then
		return true, i + 4
	elseif string.sub(text, i, i + 4) == "false" then
		return false, i + 5
	elseif string.sub(text, i, i + 3) == "null" then
		return nil, i + 4
	end
	local number = string.match(text, "^-?%d+%.?%d*[eE]?[-+]?%d*", i)
	if number == nil or tonumber(number) == nil then
		error("malformed version-control outcome", 0)
	end
	return tonumber(number), i + #number
end

local function decode(text)
	if type(text) ~= "string" then
		return text
	end
	local value = decode_value(text, skip(text, 1))
	return value
end

-- ---- The world functions ----------------------------------------------------------------------

local M = {}

-- The working tree against the branch head: `dirty` paths, `staged` entries ({path, action}),
-- and the lists a status shows even when empty.
function M.vcsStatus()
	local status = decode(run(vcs.status("", "", "default"))) or {}
	status.dirty = status.dirty or {}
	status.staged = status.staged or {}
	status.untracked = status.untracked or {}
	status.unmerged = status.unmerged or {}
	return status
end

-- The branch head's commit id, or nil while the branch has no commits.
function M.head()
	local head = run(vcs.head("", ""))
	if head == "" then
		return nil
	end
	return head
end

-- The branch's commits, newest first: at most `opts.limit` of them (all when it is missing or 0).
function M.log(opts)
	local limit = 0
	if type(opts) == "table" and type(opts.limit) == "number" and opts.limit > 0 then
		limit = math.floor(opts.limit)
	end
	return decode(run(vcs.log("", "", tostring(limit)))) or {}
end

-- The paths a push would publish: the staged entries', then the dirty ones'.
local function publish_scope(status)
	local scope = {}
	for _, list in { status.staged, status.dirty } do
		for _, entry in list do
			local path = if type(entry) == "table" then entry.path else entry
			if path ~= nil then
				table.insert(scope, path)
			end
		end
	end
	return scope
end

-- What keeps the world from being published, as one text, or nil: the world's own script
-- errors and, where the world declares them, the content its pending changes still need.
local function publish_blockers()
	local parts = {}
	local scripts = vcs.scriptPublishBlock()
	if scripts ~= nil then
		table.insert(parts, string.format("%d script error(s) in user content:\n%s", scripts.count, scripts.detail))
	end
	local requirements = type(world) == "table" and world.contentRequirements
	if type(requirements) == "function" then
		local unmet = requirements(publish_scope(M.vcsStatus())) or {}
		if #unmet > 0 then
			local lines = { string.format("%d content requirement(s) unmet (write them, then push again):", #unmet) }
			for _, need in unmet do
				table.insert(
					lines,
					string.format("  %s (%s): %s", tostring(need.asset), tostring(need.typeName), tostring(need.detail))
				)
			end
			table.insert(parts, table.concat(lines, "\n"))
		end
	end
	if #parts == 0 then
		return nil
	end
	return "push: refusing to publish \u{2014} " .. table.concat(parts, "\nand ")
end

-- Publishes the branch's unpushed commits as one and returns the new remote head's commit id.
-- Nothing is sent while anything blocks the publish; the refusal names every blocker at once.
function M.push()
	local refusal = publish_blockers()
	if refusal ~= nil then
		error(refusal, 0)
	end
	return run(vcs.pushBranch("", ""))
end

-- The branch the engine works on.
function M.branch()
	return __world.branch() or "main"
end

-- Puts the functions on the `world` table without replacing what it already holds.
function M.attach(world)
	for name, fn in M do
		if name ~= "attach" and world[name] == nil then
			world[name] = fn
		end
	end
	return world
end

M.decode = decode

return M
