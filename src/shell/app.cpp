// What the application draws again when the screen changes size.
#include "shell/app.h"

#include "panels/panel.h"

void app_follow_layout(App& app) {
    for (Panel& panel : app.panels.sides)
        panel_follow_layout(&panel);
    if (app.bottom_window == nullptr)
        return;
    command_line_draw_key_bar(app.bottom_window, app.key_bar);
    // The prompt and the text are drawn for the new width at once: a dialog may be open,
    // and the main loop draws the line only between keys.
    command_line_redraw(app.line, app.bottom_window, app.prompt_path);
}
