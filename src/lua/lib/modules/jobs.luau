--!nocheck
-- Substrate jobs for scripts: per-frame work the engine runs in its phase, registered from a
-- descriptor and held through a JobHandle. A job whose work is a Luau function gives it as
-- the second argument (or as `executor.run`); the function runs once per frame with no
-- arguments until the job is destroyed or its component goes away.

local jobs = {}

local JobHandle = {}
JobHandle.__index = JobHandle
JobHandle.__type = "JobHandle"

local function handle(id)
	if type(id) ~= "number" or id <= 0 then
		return nil
	end
	return setmetatable({ id = id }, JobHandle)
end

local function id_of(value)
	if type(value) == "table" then
		return value.id
	end
	return value
end

-- descriptor: { name?, phase, reads?, writes?, executor, ordering?, pure?, origin?, metadata? }.
-- A JobHandle, or nil when the descriptor is refused.
function jobs.register(descriptor, run_fn)
	if type(descriptor) ~= "table" then
		return nil
	end
	local executor = descriptor.executor
	if run_fn == nil and type(executor) == "table" and type(executor.run) == "function" then
		run_fn = executor.run
	end
	local luau = type(run_fn) == "function" or (type(executor) == "table" and executor.kind == "luau")
	if luau then
		if type(run_fn) ~= "function" then
			return nil
		end
		return handle(__jobs.register_luau(descriptor, run_fn))
	end
	return handle(__jobs.register(descriptor))
end

-- The handle of the job registered under `name`, or nil.
function jobs.find(name)
	return handle(__jobs.id_by_name(name))
end

-- One job's row (by id or handle), or nil.
function jobs.inspect(job)
	return __jobs.inspect(id_of(job))
end

-- The rows of one phase, or of every phase when `phase` is nil or empty.
function jobs.list(phase)
	return __jobs.list(phase)
end

function JobHandle:info()
	return __jobs.inspect(self.id)
end

-- "pending", "running" or "errored"; nil once the job is gone.
function JobHandle:status()
	return __jobs.status(self.id)
end

function JobHandle:pause()
	return __jobs.pause(self.id)
end

-- Also returns an errored job to pending.
function JobHandle:resume()
	return __jobs.resume(self.id)
end

-- Drops this handle's reference once; the handle's id becomes 0 afterwards.
function JobHandle:destroy()
	local known = __jobs.destroy(self.id)
	self.id = 0
	return known
end

function JobHandle:alive()
	return __jobs.status(self.id) ~= nil
end

jobs.JobHandle = JobHandle

return jobs
