return function() return "write" end
