return { net = true }
