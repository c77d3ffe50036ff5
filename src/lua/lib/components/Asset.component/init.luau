--!nocheck
-- An entity that shows an asset: `source` names the bundle, avatar or model it stands for.
local Asset = {}

-- A field descriptor as the component loader reads it.
local function field(kind, default)
	return { __vorn_field = true, kind = kind, default = default }
end

Asset.public = {
	source = field("string", ""),
}

return Asset
