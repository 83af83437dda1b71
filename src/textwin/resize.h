// Following the terminal's size: the screen model, the layout and every window placed
// again, then what the program's owners draw for the new size, sent as one repaint.
#pragma once

// What the program draws again once the windows have their new places (the panels' rows,
// the key bar): set once by the shell. Never reads a key.
void resize_set_handler(void (*redraw)());
// The terminal is now cols x rows: the model takes the size, the layout is computed for
// it, every window takes its new place and the handler draws. The whole screen goes to
// the terminal once, at the next flush (before the next wait for a key), with whatever
// else is drawn until then.
void resize_follow(int cols, int rows);
// After a SIGWINCH: waits for the burst it begins to end, then follows the size the
// terminal has then.
void resize_follow_terminal();
// Lays the screen out again when the layout is not of the screen's size (after a child
// program ran: its relay followed the resizes on the model alone).
void resize_catch_up();
