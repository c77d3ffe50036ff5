--!nocheck
-- Textures and meshes for scripts: render targets that cameras and passes draw into, captured
-- as PNG; CPU canvases to compose images on; the cluster-LOD bake of a stored mesh. Every call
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

-- desc: { width, height, guid?, name?, format?, screen?, screenScale? } (width and height may
-- also be desc[1] and desc[2]). The target is filed under its guid: a camera's target texture,
-- a material's texture slot or a pass's output names it by that guid. A screen target follows
-- the resolution of whatever view is drawn, times screenScale; width and height are only its
-- first size.
function texture.create(desc)
	if type(desc) ~= "table" then
		error("renderer.texture.create: expects a table { width, height, ... }", 2)
	end
	if desc.data ~= nil or desc.pixels ~= nil then
		error("renderer.texture.create: textures from pixel data are not available yet", 2)
	end
	local width = desc.width or desc[1]
	local height = desc.height or desc[2]
	local guid = desc.guid or desc.name or mint()
	if __texturegpu.createTarget(guid, width, height, desc.format, desc.screen, desc.screenScale) ~= true then
		error("renderer.texture.create: render-target allocation failed", 2)
	end
	return setmetatable({
		guid = guid,
		name = desc.name or guid,
		width = math.max(1, math.floor(tonumber(width) or 1)),
		height = math.max(1, math.floor(tonumber(height) or 1)),
		format = desc.format,
		screen = desc.screen and true or false,
	}, RenderTarget)
end

-- Releases the target (a handle or its guid); releasing an unknown one is harmless.
function texture.destroy(target)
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

-- A CPU image: only the guid and the size live here, the pixels stay in the engine's store.
local CpuImage = {}
CpuImage.__index = CpuImage
CpuImage.__type = "CpuImage"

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
