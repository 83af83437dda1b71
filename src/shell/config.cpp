// Filled in with the config module.
