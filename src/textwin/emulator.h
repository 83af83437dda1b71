// The emulator copy of child output: bytes that reach the terminal from outside the cell
// writes go through libvterm, and the screen model is taken back from it afterwards.
// Private to textwin; screen.h's passthrough is the way in.
#pragma once

#include <cstddef>
#include <string>

// Creates the emulator on first use and sizes it to the model.
void emulator_ensure();
// Loads the emulator with the model, given as the bytes that paint it, and starts the
// scan of relayed bytes afresh.
void emulator_begin(const std::string& load);
// Applies a piece of relayed bytes (already queued for the terminal) to the emulator.
void emulator_feed(const char* bytes, size_t length);
// Feeds what is held back and takes every cell, the cursor position and its visibility
// back from the emulator into the model.
void emulator_end();
