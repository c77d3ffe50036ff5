--!nocheck
-- The world's files as scripts see them: every call goes to the engine's VFS, so a script
-- reaches only the world's own tree under /vorn, never the host's files.

local vfs = {}

for _, name in { "read", "write", "move", "copy", "remove", "mkdir", "list", "exists", "readAsync" } do
	local native = __vfs[name]
	if native ~= nil then
		vfs[name] = native
	end
end

return table.freeze(vfs)
