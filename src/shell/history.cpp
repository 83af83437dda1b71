// Filled in with the history module.
