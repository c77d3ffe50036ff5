return "never embedded"
