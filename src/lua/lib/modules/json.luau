--!nocheck
-- JSON text and Luau values: decoding never raises (nil and a message on malformed text), and
-- the pretty encoder writes object keys sorted, so a file rewritten from a decoded body differs
-- from the original only where the body changed. JSON null decodes to nil; decoded arrays keep
-- a marker so that an empty one is written back as [] rather than {}.

local Json = {}

local ARRAY = table.freeze({ __jsonArray = true })

-- A fresh array that encodes as [] even while empty.
function Json.array(items)
	return setmetatable(items or {}, ARRAY)
end

-- ---- Decoding ------------------------------------------------------------------------------

local ESCAPES = { ['"'] = '"', ["\\"] = "\\", ["/"] = "/", b = "\b", f = "\f", n = "\n", r = "\r", t = "\t" }

local function decoder(text)
	local pos = 1

	local function fail(what)
		error({ json = string.format("%s at position %d", what, pos) }, 0)
	end

	local function skip()
		pos = string.find(text, "[^ \t\r\n]", pos) or #text + 1
	end

	local value

	local function hex4()
		local digits = string.sub(text, pos, pos + 3)
		if not string.match(digits, "^%x%x%x%x$") then
			fail("bad \\u escape")
		end
		pos += 4
		return tonumber(digits, 16)
	end

	local function str()
		pos += 1 -- the opening quote
		local parts = {}
		while true do
			local stop = string.find(text, '["\\%c]', pos)
			if stop == nil then
				fail("unterminated string")
			end
			table.insert(parts, string.sub(text, pos, stop - 1))
			local c = string.sub(text, stop, stop)
			pos = stop + 1
			if c == '"' then
				return table.concat(parts)
			elseif c == "\\" then
				local e = string.sub(text, pos, pos)
				pos += 1
				if ESCAPES[e] then
					table.insert(parts, ESCAPES[e])
				elseif e == "u" then
					local code = hex4()
					if code >= 0xD800 and code <= 0xDBFF and string.sub(text, pos, pos + 1) == "\\u" then
						pos += 2
						local low = hex4()
						if low < 0xDC00 or low > 0xDFFF then
							fail("bad surrogate pair")
						end
						code = 0x10000 + (code - 0xD800) * 0x400 + (low - 0xDC00)
					end
					table.insert(parts, utf8.char(code))
				else
					fail("bad escape")
				end
			else
				fail("control character in string")
			end
		end
	end

	local function number()
		local literal = string.match(text, "^-?%d+%.?%d*[eE]?[-+]?%d*", pos)
		local parsed = literal and tonumber(literal)
		if parsed == nil then
			fail("bad number")
		end
		pos += #literal
		return parsed
	end

	local depth = 0

	function value()
		skip()
		local c = string.sub(text, pos, pos)
		if c == "{" then
			depth += 1
			if depth > 200 then
				fail("nested too deeply")
			end
			pos += 1
			local out = {}
			skip()
			if string.sub(text, pos, pos) == "}" then
				pos += 1
				depth -= 1
				return out
			end
			while true do
				skip()
				if string.sub(text, pos, pos) ~= '"' then
					fail("expected a key")
				end
				local key = str()
				skip()
				if string.sub(text, pos, pos) ~= ":" then
					fail("expected ':'")
				end
				pos += 1
				out[key] = value()
				skip()
				local sep = string.sub(text, pos, pos)
				pos += 1
				if sep == "}" then
					depth -= 1
					return out
				elseif sep ~= "," then
					fail("expected ',' or '}'")
				end
			end
		elseif c == "[" then
			depth += 1
			if depth > 200 then
				fail("nested too deeply")
			end
			pos += 1
			local out = Json.array()
			skip()
			if string.sub(text, pos, pos) == "]" then
				pos += 1
				depth -= 1
				return out
			end
			local n = 0
			while true do
				n += 1
				out[n] = value()
				skip()
				local sep = string.sub(text, pos, pos)
				pos += 1
				if sep == "]" then
					depth -= 1
					return out
				elseif sep ~= "," then
					fail("expected ',' or ']'")
				end
			end
		elseif c == '"' then
			return str()
		elseif c == "-" or string.match(c, "%d") then
			return number()
		elseif string.sub(text, pos, pos + 3) == "true" then
			pos += 4
			return true
		elseif string.sub(text, pos, pos + 4) == "false" then
			pos += 5
			return false
		elseif string.sub(text, pos, pos + 3) == "null" then
			pos += 4
			return nil
		end
		fail(if c == "" then "unexpected end of text" else "unexpected '" .. c .. "'")
		return nil
	end

	return function()
		local result = value()
		skip()
		if pos <= #text then
			fail("trailing text")
		end
		return result
	end
end

function Json.decode(text)
	if type(text) ~= "string" then
		return nil, "JSON text must be a string"
	end
	local ok, result = pcall(decoder(text))
	if ok then
		return result
	end
	if type(result) == "table" and result.json then
		return nil, result.json
	end
	return nil, tostring(result)
end

-- ---- Encoding ------------------------------------------------------------------------------

local NAMED = { ['"'] = '\\"', ["\\"] = "\\\\", ["\n"] = "\\n", ["\r"] = "\\r", ["\t"] = "\\t" }

local function quote(s)
	local escaped = string.gsub(s, '[%c"\\]', function(c)
		return NAMED[c] or string.format("\\u%04x", string.byte(c))
	end)
	return '"' .. escaped .. '"'
end

local function number_text(n)
	if n ~= n or n == math.huge or n == -math.huge then
		return "null"
	end
	if math.floor(n) == n and math.abs(n) < 2 ^ 53 then
		return string.format("%d", n)
	end
	for digits = 15, 17 do
		local text = string.format("%." .. digits .. "g", n)
		if tonumber(text) == n then
			return text
		end
	end
	return string.format("%.17g", n)
end

local function is_array(t)
	if getmetatable(t) == ARRAY then
		return true
	end
	local n = #t
	if n == 0 then
		return false
	end
	local count = 0
	for _ in pairs(t) do
		count += 1
	end
	return count == n
end

local function encode(value, indent, prefix, out, seen)
	local kind = type(value)
	if value == nil then
		table.insert(out, "null")
	elseif kind == "boolean" then
		table.insert(out, tostring(value))
	elseif kind == "number" then
		table.insert(out, number_text(value))
	elseif kind == "string" then
		table.insert(out, quote(value))
	elseif kind == "table" then
		if seen[value] then
			error("Json.encodePretty: the value holds a cycle", 0)
		end
		seen[value] = true
		local inner = prefix .. indent
		if is_array(value) then
			if #value == 0 then
				table.insert(out, "[]")
			else
				table.insert(out, "[\n")
				for i = 1, #value do
					table.insert(out, inner)
					encode(value[i], indent, inner, out, seen)
					table.insert(out, if i < #value then ",\n" else "\n")
				end
				table.insert(out, prefix .. "]")
			end
		else
			local keys = {}
			for key in pairs(value) do
				table.insert(keys, tostring(key))
			end
			table.sort(keys)
			if #keys == 0 then
				table.insert(out, "{}")
			else
				table.insert(out, "{\n")
				for i, key in ipairs(keys) do
					local item = value[key]
					if item == nil then
						item = value[tonumber(key)]
					end
					table.insert(out, inner .. quote(key) .. ": ")
					encode(item, indent, inner, out, seen)
					table.insert(out, if i < #keys then ",\n" else "\n")
				end
				table.insert(out, prefix .. "}")
			end
		end
		seen[value] = nil
	else
		error("Json.encodePretty: cannot encode a " .. kind, 0)
	end
end

function Json.encodePretty(value, indent)
	local out = {}
	encode(value, indent or "  ", "", out, {})
	return table.concat(out)
end

return table.freeze(Json)
