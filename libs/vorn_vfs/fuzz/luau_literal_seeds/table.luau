local M = require("@lib/modules/util")
return { name = "a", list = {1, 2.5, -3e2, true, nil}, ["k"] = [[long]], nested = { x = 0x1F } }
