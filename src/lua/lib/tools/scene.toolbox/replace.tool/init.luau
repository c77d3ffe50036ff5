--!nocheck
local Json = require("@builtin::modules.json")
local shared = require("@builtin::tools.scene.shared")

local M = {}

local LABEL = "scene.replace"

local function fail(text)
	error(LABEL .. ": " .. text, 0)
end

local function guid_of(value)
	local ok, guid = pcall(function()
		return value.guid
	end)
	return if ok and type(guid) == "string" and guid ~= "" then guid else nil
end

-- The names the source's scene.json declares; none when it cannot be read or decoded.
local function declared_entities(sourcePath)
	local names = {}
	local ok, body = pcall(function()
		return Json.decode(vfs.read(sourcePath .. "/scene.json"))
	end)
	if ok and type(body) == "table" and type(body.entities) == "table" then
		for _, record in ipairs(body.entities) do
			if type(record) == "table" and type(record.name) == "string" then
				table.insert(names, record.name)
			end
		end
	end
	return names
end

--!desc Overwrites a loaded scene's content files with another scene's, keeping the target's
--!  identity files, then loads it. Preview with { dryRun = true }.
--!arg source the scene to copy from: a name, path or identity
--!arg opts { scene? = the loaded target's name (default the active scene), dryRun? }
--!return { target = { name, path }, source = { path }, writes, removes, entities, dryRun?, reloaded? }
--!example tools.scene.replace("@builtin::scenes.test_arena", { dryRun = true })
function M.replace(source: string, opts: any)
	opts = if type(opts) == "table" then opts else {}
	if type(source) ~= "string" or source == "" then
		fail("source must be a scene name / path / identity string")
	end
	local sourceAsset = shared.tryAsset("resolve", source, "scene")
	if sourceAsset == nil then
		fail(string.format("no scene matches '%s' — check the name/path (scene.list enumerates loadable scenes)", source))
	end
	local layer
	if type(opts.scene) == "string" and opts.scene ~= "" then
		layer = shared.findLayer(opts.scene)
		if layer == nil then
			fail(string.format("no loaded scene named '%s'", opts.scene))
		end
	else
		layer = shared.activeLayer()
		if layer == nil then
			fail("no active scene to replace — load one, or pass opts.scene")
		end
	end
	local targetAsset = layer:sceneAsset()
	local targetPath = shared.assetPath(targetAsset)
	if targetPath == nil then
		fail("the target scene has no asset path to write into")
	end
	local sourcePath = shared.assetPath(sourceAsset)
	if sourcePath == nil then
		fail(string.format("the source scene '%s' has no readable path", source))
	end
	local sourceGuid, targetGuid = guid_of(sourceAsset), guid_of(targetAsset)
	if sourcePath == targetPath or (sourceGuid ~= nil and sourceGuid == targetGuid) then
		fail(string.format("source and target are the same scene ('%s')", targetPath))
	end
	local writes = shared.contentFiles(sourcePath)
	if #writes == 0 then
		fail(string.format("'%s' has no content files to copy", sourcePath))
	end
	local incoming = {}
	for _, relative in ipairs(writes) do
		incoming[relative] = true
	end
	local removes = {}
	for _, relative in ipairs(shared.contentFiles(targetPath)) do
		if not incoming[relative] then
			table.insert(removes, relative)
		end
	end
	local targetName = shared.layerName(layer)
	local report = {
		target = { name = targetName, path = targetPath },
		source = { path = sourcePath },
		writes = writes,
		removes = removes,
		entities = declared_entities(sourcePath),
	}
	if opts.dryRun == true then
		report.dryRun = true
		return report
	end
	for _, relative in ipairs(writes) do
		local okRead, bytes = pcall(vfs.read, sourcePath .. "/" .. relative)
		if not okRead or bytes == nil then
			fail(string.format("could not read '%s/%s'", sourcePath, relative))
		end
		local okWrite, written, reason = pcall(vfs.write, targetPath .. "/" .. relative, bytes)
		if not okWrite or written == false then
			fail(string.format("write failed for '%s/%s': %s", targetPath, relative, tostring(if okWrite then reason else written)))
		end
	end
	for _, relative in ipairs(removes) do
		pcall(vfs.remove, targetPath .. "/" .. relative)
	end
	shared.layerApi("load")(targetAsset)
	if targetName ~= nil then
		shared.setLastSceneName(targetName)
	end
	report.reloaded = true
	return report
end

return M
