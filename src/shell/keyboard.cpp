// Filled in with the keyboard module.
