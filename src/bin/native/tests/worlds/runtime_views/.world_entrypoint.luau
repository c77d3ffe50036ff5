--!nocheck
-- Gives every runtime view that live state feeds something to show (a UI screen, a
-- post-process effect, a profiler capture, a script log line, a running and an ended task, a
-- substrate job), then reads each view back twice: through the VFS binding and through the
-- shell's cat. Each answer is printed as "VIEW <vfs|cat|ls> <path> <answer on one line>".

local World = {}

local function one_line(text)
	text = tostring(text):gsub("%s+", " ")
	return text:sub(1, 3000)
end

local function say(how, path, answer)
	print("VIEW " .. how .. " " .. path .. " " .. one_line(answer))
end

local function read_both(path)
	local bytes = vfs.read(path)
	say("vfs", path, if bytes == nil then "<nil>" else bytes)
	local shell = __shell.run("cat " .. path)
	say("cat", path, if shell.ok then shell.stdout else "<failed> " .. shell.stderr)
end

local function list(path)
	local shell = __shell.run("ls " .. path)
	say("ls", path, if shell.ok then shell.stdout else "<failed> " .. shell.stderr)
	return shell.stdout
end

-- The first task handle a listing shows.
local function first_handle(path)
	return (list(path):match("%-?%d+"))
end

function World.onWorldLoad()
	task.spawn(function()
		__ui.registerScreen("probe_screen", { type = "panel", id = "probe_root" })
		__postprocess.add("probe_tint", "fn fragment(in: PostInput) -> vec4<f32> { return vec4<f32>(1.0); }", {
			priority = 7,
			properties = { { name = "strength", type = "Float", default = 0.5, min = 0, max = 1 } },
		})
		__postprocess.setProperty("probe_tint", "strength", 0.25)
		__profiler.startCapture("probe_capture")
		print("runtime views marker line")
		-- One task still waiting when the views are read, and one that has ended.
		task.spawn(function()
			task.waitFrames(100000)
		end)
		task.spawn(function()
			return "ended task result"
		end)
		__jobs.register_luau({ name = "probe_job", phase = "update" }, function() end)
		task.waitFrames(10)
		__profiler.stopCapture()
		task.waitFrames(2)

		list("/vorn/runtime")
		read_both("/vorn/runtime/ui/probe_screen/tree.json")
		read_both("/vorn/runtime/ui/probe_screen/meta.json")
		list("/vorn/runtime/ui")
		read_both("/vorn/runtime/fx/probe_tint/meta.json")
		read_both("/vorn/runtime/fx/probe_tint/shader.wgsl")
		list("/vorn/runtime/fx")
		read_both("/vorn/runtime/events/STATE")
		list("/vorn/runtime/profiler")
		read_both("/vorn/runtime/profiler/probe_capture.json")
		read_both("/vorn/runtime/logs/script")
		local live = first_handle("/vorn/runtime/tasks")
		if live then
			read_both("/vorn/runtime/tasks/" .. live .. "/summary.json")
		end
		local ended = first_handle("/vorn/runtime/tasks/completed")
		if ended then
			read_both("/vorn/runtime/tasks/completed/" .. ended .. "/summary.json")
		end
		list("/vorn/runtime/jobs")
		list("/vorn/runtime/jobs/update")
		read_both("/vorn/runtime/jobs/update/probe_job/summary.json")
		read_both("/vorn/runtime/cameras")
		print("VIEW done")
	end)
end

return World
