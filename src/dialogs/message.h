// The centred red message box that shows one line and returns the key pressed.
#pragma once

// Shows the text in a centred box on the message row, waits for one key and returns its character
// code as read_key gives it (0 for an extended key, negative for codes 128 to 255).
int show_message(const char* text);
