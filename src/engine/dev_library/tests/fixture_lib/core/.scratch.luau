return "hidden"
