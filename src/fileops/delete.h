// F8: deleting the entry under the cursor or the marked files, with confirmation.
#pragma once

#include "panels/panel.h"

void delete_entries(Panel* panel);
