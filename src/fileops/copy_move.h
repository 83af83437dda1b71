// F5 and F6: copying, moving and renaming the entry under the cursor or the marked files.
#pragma once

#include "panels/panel.h"

// move_flag 0 copies, 1 moves or renames.
void copy_or_move(Panel* panels, int side, int move_flag);
