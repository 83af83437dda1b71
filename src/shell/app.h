// The application record: what the program holds for its whole run (the two panels and
// the active side, the settings, the selection pattern, the bottom window and the main
// loop's own state), handed to the loop and to what it dispatches.
#pragma once

#include <string>

#include "fileops/find_box.h"
#include "fileops/mkdir_select.h"
#include "panels/panels.h"
#include "shell/command_line.h"
#include "shell/config.h"
#include "shell/mouse.h"
#include "textwin/window.h"

struct App {
    PanelPair panels;
    const Settings* settings = nullptr;                // as read from the settings file at start-up
    std::string select_pattern = SELECT_PATTERN_START; // offered by gray plus and minus
    FindAsked find_asked;                              // offered by Alt-F7
    Window* bottom_window = nullptr;                   // the command line and the key bar
    CommandLine line;
    std::string prompt_path; // the path the prompt shows
    bool quit = false;
    bool both_hidden = false;                // neither panel is shown
    MouseClick last_click;                   // the last left click on an entry, for double clicks
    KeyBarKeys key_bar = KeyBarKeys::PANELS; // whose keys the key bar shows
};

// After the windows took their places in a new layout: the panels, the key bar and the
// command line drawn again for it.
void app_follow_layout(App& app);
