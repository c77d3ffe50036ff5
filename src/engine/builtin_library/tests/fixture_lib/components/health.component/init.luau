return { name = "health" }
