--!nocheck
-- Typed substrate buffers for scripts. The engine's handle answers `read` with the words
-- themselves on a CPU buffer and with a readback key on a GPU buffer; the handles this module
-- gives out answer both with a Readback, so reading code does not depend on where the buffer
-- lives. A CPU readback is resolved at once; a GPU one resolves once the copy lands.

local substrate = {}

local Readback = {}
Readback.__index = Readback
Readback.__type = "Readback"

-- The words as little-endian f32 bytes, the form a GPU readback arrives in.
local function words_to_bytes(words)
	local bytes = buffer.create(#words * 4)
	for i, word in ipairs(words) do
		buffer.writef32(bytes, (i - 1) * 4, word)
	end
	return bytes
end

local function compute()
	return rawget(_G, "__compute")
end

-- The bytes once they are here. The engine hands a GPU result out once, so the first taker
-- keeps it on the readback for every later call.
local function take(self)
	if self.__bytes == nil and self.__key ~= nil then
		local engine = compute()
		self.__bytes = engine and engine.getReadbackResultBytes(self.__key) or nil
	end
	return self.__bytes
end

-- "pending" or "ready"; "failed" with its reason, or "unknown" for a key the engine no longer
-- holds.
function Readback:state()
	if self.__bytes ~= nil then
		return "ready"
	end
	local engine = compute()
	if not engine then
		return "unknown"
	end
	return engine.readbackState(self.__key)
end

function Readback:ready()
	return self:state() == "ready"
end

local function read_words(self, width, reader)
	local bytes = take(self)
	if bytes == nil then
		return nil
	end
	local out = table.create(buffer.len(bytes) // width)
	for i = 1, buffer.len(bytes) // width do
		out[i] = reader(bytes, (i - 1) * width)
	end
	return out
end

-- The words as f32 values, or nil while the read is not ready.
function Readback:result()
	return read_words(self, 4, buffer.readf32)
end

-- The same words as u32 bit patterns, or nil while the read is not ready.
function Readback:resultU32()
	return read_words(self, 4, buffer.readu32)
end

-- A copy of the bytes, or nil while the read is not ready.
function Readback:resultBytes()
	local bytes = take(self)
	if bytes == nil then
		return nil
	end
	local copy = buffer.create(buffer.len(bytes))
	buffer.copy(copy, 0, bytes)
	return copy
end

local function read(self, offset, count)
	local got = self.__engineRead(self, offset, count)
	if type(got) == "table" then
		return setmetatable({ __bytes = words_to_bytes(got) }, Readback)
	elseif type(got) == "string" then
		return setmetatable({ __key = got }, Readback)
	end
	return nil
end

-- Gives an engine buffer handle (from createBuffer, compute.buildBvh or
-- physics.colliderGeometry) the readback-answering `read`; anything else comes back as it is.
function substrate.wrap(handle)
	if type(handle) ~= "table" or type(handle.read) ~= "function" or handle.__engineRead then
		return handle
	end
	handle.__engineRead = handle.read
	handle.read = read
	return handle
end

-- opts: { kind?: "cpu" | "gpu", type, len, usage?, name? }. A handle, or nil when refused.
function substrate.createBuffer(opts)
	return substrate.wrap(__substrate.createBuffer(opts))
end

return substrate
