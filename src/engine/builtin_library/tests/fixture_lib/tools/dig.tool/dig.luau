return "dig"
