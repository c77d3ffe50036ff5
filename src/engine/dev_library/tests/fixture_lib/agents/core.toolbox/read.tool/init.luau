return function() return "read" end
