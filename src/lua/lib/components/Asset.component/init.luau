--!nocheck
-- An entity that shows an asset: `source` names the bundle, avatar or model it stands for.
local Asset = {}

Asset.public = {
	source = Field.string("", NoSync),
}

return Asset
