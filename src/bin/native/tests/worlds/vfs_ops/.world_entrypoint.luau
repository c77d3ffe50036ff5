--!nocheck
-- A world that drives the scene VFS's structural operations, its registry listings, the
-- asset-list queries in sources and the checks that scripted
-- transforms pass, through a real engine run. Every line it prints starts with "BIND " and is
-- compared with expected.txt, so nothing printed may depend on generated ids or timing.

local World = {}

local function say(...)
	local parts = {}
	for i = 1, select("#", ...) do
		table.insert(parts, tostring((select(i, ...))))
	end
	print("BIND " .. table.concat(parts, " "))
end

local function check(label, f)
	local results = table.pack(pcall(f))
	if not results[1] then
		say(label, "error:", (tostring(results[2]):gsub("^[^:]+:%d+: ", "")))
		return
	end
	local parts = {}
	for i = 2, results.n do
		table.insert(parts, tostring(results[i]))
	end
	say(label, table.unpack(parts))
end

local function names_in(folder)
	local names = {}
	for _, item in vfs.list(folder) or {} do
		table.insert(names, item.name .. (if item.isDirectory then "/" else ""))
	end
	table.sort(names)
	return table.concat(names, ",")
end

local function folders()
	check("mkdir nested", function()
		return vfs.mkdir("ops/a/b/c"), vfs.exists("ops/a"), names_in("/vorn/source/ops/a")
	end)
	check("mkdir again", function()
		return vfs.mkdir("ops/a/b/c")
	end)
	vfs.write("ops/a/b/file.txt", "f")
	check("mkdir over a file", function()
		return vfs.mkdir("ops/a/b/file.txt")
	end)
	check("mkdir read-only", function()
		return vfs.mkdir("/vorn/runtime/jobs/x")
	end)
	for _, path in { "/vorn", "/vorn/source/", "/vorn/docs", "/vorn/source/libs" } do
		check("remove " .. path, function()
			return vfs.remove(path)
		end)
	end
	check("remove read-only", function()
		return vfs.remove("/vorn/runtime/STATE")
	end)
	check("remove unknown", function()
		return vfs.remove("ops/nobody.txt")
	end)
	check("remove plain folder", function()
		return vfs.remove("ops/a")
	end)
	check("remove file", function()
		return vfs.remove("ops/a/b/file.txt"), vfs.exists("ops/a/b/file.txt")
	end)

	-- The recursive removal obeys the world setting; the setting's words are exact.
	local settings = vfs.read(".world_settings") or ""
	for _, value in { "false", "TRUE", "on" } do
		vfs.write(".world_settings", settings .. "\n[vfs]\nallow_recursive_remove = " .. value .. "\n")
		check("recursive remove with " .. value, function()
			local ok, why = vfs.remove("ops/a", { recursive = true })
			return ok, why, vfs.exists("ops/a/b/c")
		end)
	end
	vfs.write(".world_settings", settings)

	-- A composite asset folder goes as one unit.
	vfs.write("ops/Gold.material/mat.yaml", "shader: pbr\n")
	check("composite folder", function()
		return vfs.exists("ops/Gold.material"), vfs.remove("ops/Gold.material"), vfs.exists("ops/Gold.material/mat.yaml")
	end)
end

local function moves()
	vfs.write("ops/lib/util.luau", "return { n = 7 }")
	vfs.write("ops/main.luau", 'local util = require("@root::ops.lib.util")\nreturn util.n\n')
	check("move refusals", function()
		local results = {}
		for _, pair in {
			{ "/vorn/source", "ops/z" },
			{ "/vorn/source/libs", "ops/z" },
			{ "ops/lib", "ops/lib/inner" },
			{ "ops/lib/util.luau", "ops/main.luau" },
		} do
			local ok, message = vfs.move(pair[1], pair[2])
			table.insert(results, tostring(ok) .. " " .. tostring(message))
		end
		return table.concat(results, " | ")
	end)
	check("move file", function()
		return vfs.move("ops/lib/util.luau", "ops/shared/util.luau"), vfs.exists("ops/lib/util.luau"), vfs.read("ops/shared/util.luau")
	end)
	vfs.write("ops/tree/one.txt", "1")
	vfs.write("ops/tree/deep/two.txt", "2")
	vfs.mkdir("ops/tree/empty")
	check("move folder", function()
		return vfs.move("ops/tree", "ops/forest"), names_in("/vorn/source/ops/forest"), names_in("/vorn/source/ops/forest/deep"), vfs.exists("ops/tree")
	end)
	check("copy folder", function()
		return vfs.copy("ops/forest", "ops/grove"), names_in("/vorn/source/ops/grove"), vfs.read("ops/grove/deep/two.txt")
	end)
end

local function listings()
	vfs.write("ops/Red.material/mat.yaml", "shader: pbr\n")
	vfs.write("ops/Blue.material/mat.yaml", "shader: pbr\n")
	local function world_materials()
		local found = {}
		for _, handle in __asset.list("material", "world") do
			table.insert(found, handle.identity)
		end
		table.sort(found)
		return table.concat(found, ",")
	end
	check("list materials", world_materials)
	check("list again", world_materials)
	vfs.remove("ops/Blue.material")
	check("list after removal", world_materials)
	check("list engine scope", function()
		return #__asset.list("material", "engine") > 0, #__asset.list("material", "libraries/@nobody")
	end)
	check("packages ordered", function()
		local last, ordered = "", true
		for _, p in __packages.list() do
			local key = p.scope .. "\0" .. p.name
			ordered = ordered and key >= last
			last = key
		end
		return ordered
	end)
end

local function queries()
	vfs.write("ops/listers/static.luau", 'return asset.list({ type = "material", path = "/vorn/source/ops" })\n')
	vfs.write("ops/listers/negated.luau", 'return asset.list({ none = { type = "material" } })\n')
	local function recorded(path)
		local literals = {}
		for _, dep in __asset.deps(path).deps do
			if dep.via == "asset_list" then
				table.insert(literals, dep.literal)
			end
		end
		table.sort(literals)
		return #literals .. " " .. table.concat(literals, ",")
	end
	check("static query recorded", function()
		return recorded("/vorn/source/ops/listers/static.luau")
	end)
	check("negated query not recorded", function()
		return recorded("/vorn/source/ops/listers/negated.luau")
	end)
end

function World.onWorldLoad()
	folders()
	moves()
	listings()

	queries()
	say("done")
end

return World
