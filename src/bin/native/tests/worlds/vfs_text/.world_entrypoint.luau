--!nocheck
-- A world that merges texts three ways and hands asset.list option tables it gets wrong, in a
-- real engine run. Every line it prints starts with "BIND " and is compared with expected.txt.

local World = {}

local function say(...)
	local parts = {}
	for i = 1, select("#", ...) do
		table.insert(parts, tostring((select(i, ...))))
	end
	print("BIND " .. table.concat(parts, " "))
end

local function lines(text)
	return (text:gsub("\n", "|"))
end

-- The error of a refused call, without its location prefix.
local function refusal(f, ...)
	local ok, err = pcall(f, ...)
	if ok then
		return "accepted"
	end
	return (tostring(err):gsub("^[^:]+:%d+: ", ""))
end

function World.onWorldLoad()
	local clean = __vcs.merge3("x\ny\nz\n", "x\nY\nz\n", "x\ny\nz\nw\n")
	say("merge clean", clean.conflicted, lines(clean.text))
	local same = __vcs.merge3("a\nb\n", "a\nB\n", "a\nB\n")
	say("merge same change", same.conflicted, lines(same.text))
	local clash = __vcs.merge3("a\n", "a\nours\n", "a\ntheirs\n")
	say("merge conflict", clash.conflicted, lines(clash.text))
	local bare = __vcs.merge3("a\nb", "a\nB\n", "a\nb\n")
	say("merge keeps the base's last line", bare.conflicted, lines(bare.text))
	say("merge of a non-string", __vcs.merge3("a", 1, "b"))

	say("list unknown key", refusal(__asset.list, { colour = "red" }))
	say("list type and category", refusal(__asset.list, { type = "material", category = "texture" }))
	say("list option in a group", refusal(__asset.list, { all = { { limit = 3 } } }))
	say("list order", refusal(__asset.list, { order = "size" }))
	say("list limit", refusal(__asset.list, { limit = "ten" }))
	say("list group member", refusal(__asset.list, { any = { { type = "material" }, "b" } }))
	say("list good query", refusal(__asset.list, { type = "material", order = "name", limit = 1 }))

	say("done")
end

return World
