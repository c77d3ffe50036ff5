return { name = "health", max = 100 }
