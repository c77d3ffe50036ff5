--!nocheck
-- Textures and meshes for scripts: textures uploaded from pixels or CPU images and read back
-- into CPU images; render targets that cameras and passes draw into, captured as PNG; CPU
-- canvases to compose images on; the cluster-LOD bake of a stored mesh. Every call
-- goes to the engine's internal texture and mesh tables, which never raise: this module turns
-- their refusals into errors where a script could not go on without the thing it asked for.

local renderer = {}
local texture = {}
local mesh = {}

local minted = 0

-- A fresh guid in the 8-4-4-4-12 form; the counter keeps two mints of one frame apart even
-- when the random source repeats.
local function mint()
	minted += 1
	return string.format(
		"%08x-%04x-4%03x-%04x-%04x%08x",
		minted,
		math.random(0, 0xffff),
		math.random(0, 0xfff),
		0x8000 + math.random(0, 0x3fff),
		math.random(0, 0xffff),
		math.random(0, 0x7fffffff)
	)
end

local function guid_of(value)
	if type(value) == "table" then
		return value.guid
	end
	return value
end

local RenderTarget = {}
RenderTarget.__index = RenderTarget
RenderTarget.__type = "RenderTarget"

-- Textures made from pixels or from a CPU image.
local Texture = {}
Texture.__index = Texture
Texture.__type = "TextureHandle"

-- Every texture handle this module made, by guid, for list().
local made = {}

local CpuImage = {}
CpuImage.__index = CpuImage
CpuImage.__type = "CpuImage"

local function texture_handle(meta, fields)
	fields.kind = "TextureHandle"
	fields.category = "texture"
	local handle = setmetatable(fields, meta)
	made[fields.guid] = handle
	return handle
end

-- The upload options of the engine's table from a create or update description.
local function upload_options(desc, width, height)
	return {
		width = width,
		height = height,
		rgba = desc.data or desc.pixels or desc.rgba,
		format = desc.format,
		srgb = desc.srgb,
		filter = desc.filter,
	}
end

-- desc: { width, height, guid?, name?, format?, screen?, screenScale? } (width and height may
-- also be desc[1] and desc[2]) for a render target; with `data` (or `pixels`, `rgba`: a buffer,
-- a binary string or a number array) the pixels are uploaded as the texture, with
-- `format` ("rgba8" or "rgba16f"), `srgb` and `filter`; a CPU image (or a desc whose `cpu` is
-- one) is uploaded from the engine's CPU store under its own guid. Every texture is filed under
-- its guid: a camera's target texture, a material's texture slot or a pass's output names it
-- by that guid. A screen target follows the resolution of whatever view is drawn, times
-- screenScale; width and height are only its first size.
function texture.create(desc)
	if type(desc) ~= "table" then
		error("renderer.texture.create: expects a table { width, height, ... }", 2)
	end
	local cpu = getmetatable(desc) == CpuImage and desc or desc.cpu
	if cpu ~= nil then
		if getmetatable(cpu) ~= CpuImage then
			error("renderer.texture.create: cpu must be an image from renderer.texture.cpuCreate or a readback", 2)
		end
		-- Uploading one CPU image twice gives the one texture already there.
		if made[cpu.guid] ~= nil and __texturegpu.exists(cpu.guid) then
			return made[cpu.guid]
		end
		if not __texturegpu.exists(cpu.guid) and __texturegpu.uploadFromCpu(cpu.guid) ~= true then
			error(string.format("renderer.texture.create: no CPU image under '%s' to upload", tostring(cpu.guid)), 2)
		end
		return texture_handle(Texture, { guid = cpu.guid, name = cpu.guid, width = cpu.width, height = cpu.height })
	end
	local width = desc.width or desc[1]
	local height = desc.height or desc[2]
	local guid = desc.guid or desc.name or mint()
	if desc.data ~= nil or desc.pixels ~= nil or desc.rgba ~= nil then
		if __texturegpu.upload(guid, upload_options(desc, width, height)) ~= true then
			error("renderer.texture.create: the pixel upload was refused (the log says why)", 2)
		end
		return texture_handle(Texture, {
			guid = guid,
			name = desc.name or guid,
			width = math.floor(tonumber(width) or 0),
			height = math.floor(tonumber(height) or 0),
			format = desc.format or "rgba8",
		})
	end
	if __texturegpu.createTarget(guid, width, height, desc.format, desc.screen, desc.screenScale) ~= true then
		error("renderer.texture.create: render-target allocation failed", 2)
	end
	return texture_handle(RenderTarget, {
		guid = guid,
		name = desc.name or guid,
		width = math.max(1, math.floor(tonumber(width) or 1)),
		height = math.max(1, math.floor(tonumber(height) or 1)),
		format = desc.format,
		screen = desc.screen and true or false,
	})
end

-- New pixels for a texture (a handle or its guid), in place under the same guid: desc as for
-- create, its width and height defaulting to the handle's. True when the upload was queued.
function texture.update(target, desc)
	if type(desc) ~= "table" then
		error("renderer.texture.update: expects a texture and a table { data, width?, height? }", 2)
	end
	local guid = guid_of(target)
	local handle = made[guid]
	local width = desc.width or (handle and handle.width)
	local height = desc.height or (handle and handle.height)
	local queued = __texturegpu.upload(guid, upload_options(desc, width, height)) == true
	if queued and handle ~= nil then
		handle.width = math.floor(tonumber(width) or handle.width)
		handle.height = math.floor(tonumber(height) or handle.height)
	end
	return queued
end

-- Whether a texture (a handle or its guid) is held on the GPU side, from the moment its upload
-- or target was asked for until it is destroyed.
function texture.isResident(target)
	return __texturegpu.exists(guid_of(target)) == true
end

-- The textures this module made that are still resident, by guid order.
function texture.list()
	local out = {}
	for guid, handle in made do
		if __texturegpu.exists(guid) then
			table.insert(out, handle)
		else
			made[guid] = nil
		end
	end
	table.sort(out, function(a, b)
		return a.guid < b.guid
	end)
	return out
end

local READBACK_FRAMES = 600

-- The texture's pixels as a CPU image, waiting a frame at a time until the GPU copy settles;
-- a texture that is not resident yet is asked for again, for at most 600 frames.
function texture.readback(target)
	local guid = guid_of(target)
	local key = __texturegpu.readback(guid)
	if key == nil then
		error("renderer.texture.readback: expects a texture or its guid", 2)
	end
	for _ = 1, READBACK_FRAMES do
		local status, reason = __texturegpu.takeReadback(key)
		if status == "ready" then
			local info = __texturecpu.info(guid)
			if info == nil then
				error(string.format("renderer.texture.readback: the pixels of '%s' were lost before they were read", guid), 2)
			end
			return setmetatable({ guid = guid, width = info.width, height = info.height }, CpuImage)
		elseif status == "failed" then
			error(string.format("renderer.texture.readback: '%s': %s", guid, tostring(reason)), 2)
		elseif status == "notResident" then
			key = __texturegpu.readback(guid)
		end
		task.waitFrames(1)
	end
	error(string.format("renderer.texture.readback: '%s' never became resident (waited %d frames)", guid, READBACK_FRAMES), 2)
end

-- Frees a texture made by this module; a table built by hand is refused, since nothing says
-- the renderer made what it names.
function renderer.destroy(handle)
	local meta = getmetatable(handle)
	if meta ~= Texture and meta ~= RenderTarget then
		error("renderer.destroy: expects a texture made by renderer.texture.create", 2)
	end
	if meta == RenderTarget then
		return texture.destroy(handle)
	end
	made[handle.guid] = nil
	return __texturegpu.drop(handle.guid) == true
end

-- Releases the target (a handle or its guid); releasing an unknown one is harmless.
function texture.destroy(target)
	made[guid_of(target)] = nil
	return __texturegpu.dropTarget(guid_of(target))
end

-- Asks for the target's picture as the frame's cameras leave it; the key hands the finished
-- capture to texture.encode, which answers nil until it is filed.
function texture.capture(target)
	local key = __texturegpu.captureTarget(guid_of(target))
	if key == nil then
		error("renderer.texture.capture: expects a render target or its guid", 2)
	end
	return key
end

-- The finished capture as base64 PNG text, handed out once; nil while it is not finished.
function texture.encode(key, format, options)
	return __texturegpu.encode(key, format, options)
end

function RenderTarget:destroy()
	return texture.destroy(self)
end

function RenderTarget:capture()
	return texture.capture(self)
end

function Texture:destroy()
	return renderer.destroy(self)
end

function Texture:update(desc)
	return texture.update(self, desc)
end

function Texture:readback()
	return texture.readback(self)
end

RenderTarget.readback = Texture.readback

-- A CPU image: only the guid and the size live here, the pixels stay in the engine's store.

local function cpu_handle(guid, width, height)
	return setmetatable({ guid = guid, width = width, height = height }, CpuImage)
end

-- The store's nil (an image that is gone, or a refusal with its reason) becomes an error.
local function required(name, value, ...)
	if value == nil then
		local reason = select(1, ...)
		error(string.format("%s: %s", name, reason or "no CPU image under this handle"), 3)
	end
	return value, ...
end

-- fill: nil (transparent black), { r, g, b, a? } or { r = , g = , b = , a = } in 0-255.
function texture.cpuCreate(width, height, fill)
	local guid = mint()
	local r, g, b, a
	if type(fill) == "table" then
		r, g, b, a = fill.r or fill[1], fill.g or fill[2], fill.b or fill[3], fill.a or fill[4]
	end
	local info, reason = __texturecpu.create(guid, width, height, r, g, b, a)
	if info == nil then
		error("renderer.texture.cpuCreate: " .. tostring(reason or "the image was refused"), 2)
	end
	return cpu_handle(guid, info.width, info.height)
end

function CpuImage:readPixel(x, y)
	return required("readPixel", __texturecpu.readPixel(self.guid, x, y))
end

function CpuImage:writePixel(x, y, r, g, b, a)
	return __texturecpu.writePixel(self.guid, x, y, r, g, b, a)
end

function CpuImage:rgba()
	return required("rgba", __texturecpu.rgba(self.guid))
end

function CpuImage:getInfo()
	return required("getInfo", __texturecpu.info(self.guid))
end

-- Scales `source` (a CPU image or its guid) to w x h and copies it here at (x, y), clipped.
function CpuImage:blit(source, x, y, w, h, filter)
	return __texturecpu.blit(self.guid, guid_of(source), x, y, w, h, filter)
end

function CpuImage:encode()
	return required("encode", __texturecpu.encode(self.guid))
end

function CpuImage:encodePng()
	return required("encodePng", __texturecpu.encodePng(self.guid))
end

function CpuImage:encodeJpeg(quality)
	return required("encodeJpeg", __texturecpu.encodeJpeg(self.guid, quality))
end

function CpuImage:unload()
	return __texturecpu.unload(self.guid)
end

-- The cluster-LOD bytes of a mesh in the CPU store, or nil (also where the bake is absent).
function mesh.buildClusters(guid)
	local build = __meshcpu ~= nil and __meshcpu.buildClusters or nil
	if build == nil then
		return nil
	end
	return build(guid_of(guid))
end

renderer.texture = table.freeze(texture)
renderer.mesh = table.freeze(mesh)

return table.freeze(renderer)
