return "scratch"
