// Alt-F7: the box that asks what to find and where, and the box of results that fills while
// the search runs on the worker.
#pragma once

#include <string>

#include "panels/panels.h"

// What the find box asked the last time, offered again the next.
struct FindAsked {
    std::string names = "*";
    std::string text;
    bool names_with_case = false;
    bool text_with_case = false;
    bool text_regex = false;
    bool subdirectories = true;
    bool follow_links = false;
    bool other_file_systems = false;
    bool hidden = true;
};

// Asks what to find (offering *asked, which keeps what the user accepts), searches below the
// active panel's directory or the one typed, and shows the results as they come; the keys
// go on being read meanwhile. Esc stops the search (what was found stays), Esc again closes
// the box; Enter on a result takes the active panel to its directory, the bar on it.
void find_file(PanelPair* panels, FindAsked* asked);
