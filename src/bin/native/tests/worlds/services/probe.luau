--!nocheck
-- Calls one function of every table of functions this VM publishes and prints each answer as
-- "SVC <vm> <table> <answer>". A table without a call below is printed as "SVC <vm> MISSING
-- <table>" and a call that never settles as "SVC <vm> PENDING <table>": a new table cannot
-- slip in without a call that shows its service answers. Every call is harmless: nothing it
-- does outlives the run, and no id it names exists.

local SVC_LANGUAGE = {
	bit32 = true, buffer = true, coroutine = true, debug = true, integer = true, math = true,
	os = true, string = true, table = true, utf8 = true, vector = true,
}

local NOBODY = "ent_0000000000000000"
-- A test that runs an echo server names it here; otherwise the connect is refused.
local SVC_WS_URL = "ws://127.0.0.1:9/"

-- Each call returns the answer to print; `await` waits for a promise id's outcome.
local function await(promise)
	return task.await(promise)
end

local SVC_CALLS = {
	_G = function(vm)
		if vm == "trusted" then
			return __vfs_materialize_builtin({})
		end
		return getWorldsTable()
	end,
	__animation = function() return __animation.stop(NOBODY) end,
	__asset = function() return #__asset.categories() end,
	__av = function() return __av.status() end,
	av = function() return av.is_recording() end,
	__blobs = function() return __blobs.get("svc-probe") end,
	__camera = function() return __camera.main() end,
	__cameraBindings = function() return __cameraBindings.scheduleRender(NOBODY) end,
	__components = function() return __components.getInfo("SvcProbeNothing") end,
	__component_events = function()
		local made = __component_events.setup({ hit = { sync = false, payload = {} } }, "", "")
		return type(made.facade.hit.connect), type(made.emitter.hit.fire)
	end,
	Field = function() return Field.number(1, Sync).sync end,
	__compute = function()
		-- A mesh the script has just put into the CPU mesh store is resident at once; two
		-- triangles far apart split into two leaves under one root.
		local guid = "svc-probe-triangles"
		local positions = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 50, 0, 0, 51, 0, 0, 50, 1, 0 }
		__meshcpu.load(guid, __mesh.encode({ positions = positions, indices = { 0, 1, 2, 3, 4, 5 } }))
		local identity = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }
		local result, message = __compute.buildBvh({ { guid = guid, transform = identity } }, { maxLeaf = 1 })
		__meshcpu.unload(guid)
		return result or message
	end,
	__connected_users = function() return __connected_users.local_identity() end,
	__content = function()
		return await(__content.materialize({}, ""))
	end,
	__debugger = function() return __debugger.getPauseInfo() end,
	debugger = function() return debugger.getPauseInfo() end,
	__engineSettings = function() return __engineSettings.get("mcp_port") end,
	__environment = function() return __environment.takeCaptureResult("svc-probe") end,
	__errorhints = function() return __errorhints.register({}) end,
	__featuretexture = function() return __featuretexture.configure({}) end,
	__gameplay = function() return __gameplay.ready() end,
	__hostfs = function() return __hostfs.write("svc-probe-relative.txt", "x") end,
	__jobs = function() return __jobs.list() end,
	__layers = function() return __layers.list() end,
	__library = function() return #__library.list() end,
	__locks = function() return __locks.state(NOBODY) end,
	__logs = function() return __logs.count() end,
	__lsp = function() return #__lsp.namespaces() end,
	lsp = function() return #lsp.namespaces() end,
	__luau_profile = function() return __luau_profile.is_running() end,
	__materialgpu = function() return __materialgpu.setProperty("svc-probe", "x", 1) end,
	__mcpLog = function() return #__mcpLog.query(1) end,
	__mesh = function() return __mesh.decode("") end,
	__meshcpu = function() return __meshcpu.info("svc-probe") end,
	__meshgpu = function() return __meshgpu.exists("svc-probe") end,
	__mode = function() return __mode.get() end,
	__model = function()
		local handle = __model.decompose("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "obj")
		await(handle)
		local model = __model.result(handle)
		local answer = #model.meshes .. " mesh " .. #model.nodes .. " node"
		-- A clip is extracted from a model file of the world (only the world's VM writes files).
		if rawget(_G, "vfs") == nil or vfs.write == nil then
			return answer
		end
		local motion = table.concat({
			"HIERARCHY", "ROOT Hips", "{", "OFFSET 0 0 0", "CHANNELS 3 Xposition Yposition Zposition",
			"End Site", "{", "OFFSET 0 1 0", "}", "}", "MOTION", "Frames: 2", "Frame Time: 0.5",
			"0 0 0", "1 0 0", "",
		}, "\n")
		vfs.write("/source/svc_probe_motion.bvh", motion)
		local parsed = __model.decompose(motion, "bvh")
		await(parsed)
		local clip = __model.result(parsed).animations[1]
		local extraction = __model.extractAnimation("/vorn/source/svc_probe_motion.bvh", clip.name)
		local outcome = await(extraction)
		local bytes = __model.extractAnimationResult(extraction)
		vfs.remove("/source/svc_probe_motion.bvh")
		return answer .. "; clip " .. (bytes and #bytes > 0 and "extracted" or tostring(outcome))
	end,
	__modules = function() return __modules.reload("/vorn/source/svc_probe_none.luau", "return 1") end,
	__multiplayer = function() return __multiplayer.getMode() end,
	__native = function() return __native.has(NOBODY, "Transform") end,
	__native_entity = function() return __native_entity.active(NOBODY) end,
	__native_queue = function() return __native_queue.depth() end,
	__native_transform = function() return __native_transform.position(NOBODY) end,
	__notices = function() return __notices.emit({ key = "svc-probe", severity = "info" }) end,
	__nx = function() return __nx.quatFromYaw(0) end,
	__pack = function() return await(__pack.export("/nonexistent-svc-probe/out.vpack", "pondrake", "", "", "")) end,
	__packages = function() return __packages.list() end,
	__pause = function() return __pause.get() end,
	__physics = function() return __physics.getGravity() end,
	__player = function() return __player.ensureDefault() end,
	__postprocess = function() return __postprocess.list() end,
	__probeVolume = function() return __probeVolume.remove("svc-probe") end,
	-- The trusted probe ends the run with it once every other call has answered.
	__process = false,
	__profiler = function() return __profiler.gpuFrame() end,
	__reflect = function() return __reflect.types() ~= nil end,
	__renderLayers = function() return __renderLayers.bit("default") end,
	__renderfeature = function() return __renderfeature.setTick(function() end) end,
	__rendering = function() return __rendering.getCullingMode() end,
	__renderpass = function() return __renderpass.debugCount() end,
	__runtimeRes = function() return __runtimeRes.list() end,
	__save = function() return __save.triggerOnBeforeSave() end,
	__scene_load = function() return __scene_load.inProgress() end,
	__scene_swap = function() return __scene_swap.inProgress() end,
	__shader = function() return __shader.status("svc-probe") end,
	__shell = function() return __shell.run("echo probed").stdout end,
	__skeleton = function() return __skeleton.bindPose(NOBODY, {}) end,
	__skills = function() return __skills.held() end,
	__spacetime_vcs = function() return await(__spacetime_vcs.status()) end,
	__substrate = function() return __substrate.createBuffer({ type = "f32", len = 1 }) ~= nil end,
	__sync = function() return await(__sync.resolve("/source/svc_probe.luau", "discard")) end,
	__texture = function() return __texture.info("") end,
	__vcs = function()
		local merged = __vcs.merge3("a", "b", "a")
		return merged.text .. " " .. tostring(merged.conflicted)
	end,
	__texturecpu = function() return __texturecpu.info("svc-probe") end,
	__texturegpu = function() return __texturegpu.exists("svc-probe") end,
	__timescale = function() return __timescale.get() end,
	__trustedBridge = function() return __trustedBridge.invoke("svcProbeNothing") end,
	__ui = function() return __ui.listScreens() end,
	-- A generated view, read through the provider the engine installs for it.
	__vfs = function() return __vfs.read("/vorn/runtime/events/STATE") end,
	vfs = function() return vfs.exists("/source") end,
	__video = function() return __video.info("svc-probe") end,
	__vorn_input = function() return __vorn_input.frameId() end,
	input = function() return input.frameId() end,
	__world = function() return __world.participants() end,
	__world_data = function() return __world_data.keys("svc-probe") end,
	world = function() return world.head() end,
	auth = function()
		auth.bindToken("svc.probe.token")
		return "bound"
	end,
	authCache = function() return authCache.load() ~= nil end,
	cursor = function() return cursor.clear() end,
	ecs = function() return ecs.get(NOBODY, "Transform") end,
	engine = function() return engine.mode() end,
	entity = function() return entity.find("svc-probe-nobody") end,
	layers = function() return layers.list() end,
	live = function() return live.isConnected() end,
	log = function() return log.debug("svc probe") end,
	mcp = function()
		local answer = await(mcp.call("search_tools", { query = "entity" }))
		return #mcp.listTools() .. " tools; " .. tostring(answer)
	end,
	modules = function() return modules.unwatch(-1) end,
	task = function() return task.status(-1) end,
	terminal = function() return terminal.list() end,
	tools = function() return tools.get("svc-probe-nothing") end,
	ws = function()
		-- Its outcomes are tables that ws.poll hands out.
		local function outcome(promise)
			for _ = 1, 600 do
				local got = ws.poll(promise)
				if got ~= nil then
					return got
				end
				task.waitFrames(1)
			end
			return nil
		end
		local opened = outcome(ws.connect(SVC_WS_URL))
		if opened == nil or opened.kind ~= "connected" then
			return opened
		end
		ws.send(opened.handle, "svc probe")
		local echoed = outcome(ws.recv(opened.handle))
		ws.close(opened.handle)
		return echoed
	end,
}

local function svc_text(value, depth)
	depth = depth or 0
	if type(value) ~= "table" then
		return tostring(value)
	end
	if depth > 2 then
		return "{...}"
	end
	local keys = {}
	for k in pairs(value) do
		table.insert(keys, k)
	end
	table.sort(keys, function(a, b)
		return tostring(a) < tostring(b)
	end)
	local parts = {}
	for _, k in keys do
		table.insert(parts, tostring(k) .. "=" .. svc_text(value[k], depth + 1))
	end
	return "{" .. table.concat(parts, ",") .. "}"
end

-- Every line printed, in order, for a caller that reads them rather than the log.
local svc_lines = {}

local function svc_say(vm, label, text)
	text = tostring(text):gsub("[\r\n]", " ")
	if #text > 400 then
		text = text:sub(1, 400) .. "..."
	end
	table.insert(svc_lines, label .. " " .. text)
	print("SVC " .. vm .. " " .. label .. " " .. text)
end

-- Runs every call, each in a task of its own so that one that waits holds up nobody, and
-- calls `finished` with the lines printed once all answered or `frames` frames passed.
local function svc_probe(vm, frames, finished)
	local names = {}
	for name, value in pairs(_G) do
		if type(name) == "string" and type(value) == "table" and not SVC_LANGUAGE[name] then
			for _, member in pairs(value) do
				if type(member) == "function" then
					table.insert(names, name)
					break
				end
			end
		end
	end
	table.sort(names)
	local open = {}
	for _, name in names do
		local call = SVC_CALLS[name]
		if call == nil then
			svc_say(vm, "MISSING", name)
		elseif call then
			open[name] = true
			task.spawn(function()
				local results = table.pack(pcall(call, vm))
				local parts = {}
				for i = 2, math.max(results.n, 2) do
					table.insert(parts, svc_text(results[i]))
				end
				svc_say(vm, name, (results[1] and "" or "error: ") .. table.concat(parts, " "))
				open[name] = nil
			end)
		end
	end
	task.spawn(function()
		for _ = 1, frames do
			if next(open) == nil then
				break
			end
			task.waitFrames(1)
		end
		local left = {}
		for name in pairs(open) do
			table.insert(left, name)
		end
		table.sort(left)
		for _, name in left do
			svc_say(vm, "PENDING", name)
		end
		svc_say(vm, "done", #names)
		if finished then
			finished(svc_lines)
		end
	end)
end
