// The information window over the other half of the screen: version, drive figures,
// the space the listed files take, the panel's path.
#pragma once

#include "panels/panel.h"

void toggle_info(Panel* panels, int side);
void fill_info(Panel* panel);
