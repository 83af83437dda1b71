// The program's entry point: start-up in its fixed order, the main loop that reads one
// key at a time and dispatches it by the key map, and the shut-down that gives the
// terminal back as it was.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "dialogs/fit.h"
#include "dialogs/message.h"
#include "fileops/copy_move.h"
#include "fileops/delete.h"
#include "fileops/find_box.h"
#include "fileops/mkdir_select.h"
#include "fileops/run.h"
#include "panels/cursor.h"
#include "panels/draw.h"
#include "panels/info.h"
#include "panels/navigate.h"
#include "panels/panel.h"
#include "panels/panels.h"
#include "panels/quick_view.h"
#include "platform/drives.h"
#include "platform/guardian.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/quote.h"
#include "platform/system.h"
#include "platform/worker.h"
#include "shell/app.h"
#include "shell/arguments.h"
#include "shell/command_line.h"
#include "shell/config.h"
#include "shell/filter_field.h"
#include "shell/help.h"
#include "shell/history.h"
#include "shell/keymap.h"
#include "shell/mouse.h"
#include "textwin/colors.h"
#include "textwin/keyboard.h"
#include "textwin/layout.h"
#include "textwin/resize.h"
#include "textwin/screen.h"
#include "textwin/window.h"

namespace {

constexpr int WINDOW_POOL = 20;

// Sets a panel's directory from a path in the user's form, keeping the host path in step.
void set_panel_path(Panel* panel, const std::string& path) {
    panel->path = path;
    if (!drives_to_host(panel->path, &panel->host_path))
        panel->host_path.clear();
}

// The panel's directory as the prompt shows it.
std::string prompt_path(const Panel* panel) {
    return paths_shown(panel->path_style, panel->path);
}

// Sets a panel to the current drive and its current directory (C:\ or C:\home\ann),
// with the host path taken as it is, so that a name holding a backslash stays exact. In the
// POSIX style: to LEFT where given, else the working directory.
void set_panel_to_current(Panel* panel, const Arguments& arguments) {
    if (panel->path_style == PATH_STYLE_POSIX) {
        panel->host_path = arguments.has_left ? arguments.left_host : paths_working_directory();
        if (panel->host_path.empty()) // the working directory was removed
            drives_query_current_host(drives_current(), &panel->host_path);
        panel->path = panel->host_path;
        return;
    }
    int drive = drives_current();
    std::string directory;
    drives_query_current_dir(drive, &directory);
    panel->path = "@:\\";
    panel->path[0] = static_cast<char>('@' + drive);
    panel->path += directory;
    if (drives_query_current_host(drive, &panel->host_path) != 0)
        drives_to_host(panel->path, &panel->host_path);
}

// The window manager's pool is sized once; making and dropping a pool of full-screen
// windows at start leaves their memory to the heap as free space for later windows.
void warm_window_pool() {
    const LayoutRect& screen = layout_current().screen;
    Window* windows[WINDOW_POOL];
    for (Window*& window : windows)
        window =
            window_create(screen.x0, screen.y0, screen.x1, screen.y1, 0, COLOR_BLANK, COLOR_BLANK);
    for (Window* window : windows)
        window_delete(window);
}

// The panels' directories from the arguments and the settings: the left one the current
// drive's current directory, the right one as asked or the same. Their reads begin at once
// (the right one's only where it differs: it takes the left one's listing otherwise).
void start_panel_reads(App& app, const Arguments& arguments) {
    Panel* sides = app.panels.sides;
    for (int side = 0; side < 2; side++) {
        sides[side].show_hidden = app.settings->hidden;
        sides[side].filter_keep = app.settings->filter_keep;
        sides[side].path_style = app.settings->paths;
    }
    const PathStyle style = app.settings->paths;
    set_panel_to_current(&sides[0], arguments);
    if (arguments.has_right) {
        sides[1].host_path = arguments.right_host;
        paths_from_host(style, arguments.right_host, "", &sides[1].path);
    } else if (!app.settings->right.empty() && style == PATH_STYLE_POSIX) {
        // Typed as in the panel: ~ from $HOME, a relative path from the left one's directory.
        paths_typed_to_host(style, app.settings->right, sides[0].host_path, &sides[1].host_path);
        sides[1].path = sides[1].host_path;
    } else if (!app.settings->right.empty()) {
        set_panel_path(&sides[1], drives_resolve(app.settings->right));
    } else {
        sides[1].path = sides[0].path;
        sides[1].host_path = sides[0].host_path;
    }
    panel_read_ahead(&sides[0]);
    if (sides[1].host_path != sides[0].host_path || sides[1].path != sides[0].path)
        panel_read_ahead(&sides[1]);
}

// The keys a panel that waits for its directory takes: the command line and its history,
// the other panel, Ctrl-PgUp, the drives, hiding the panels, help and F10. The rest would
// act on a listing that is on its way out.
bool acts_while_waiting(KeyAction action, const CommandLine& line) {
    switch (action) {
    case KeyAction::NONE:
    case KeyAction::HISTORY_OLDER:
    case KeyAction::HISTORY_NEWER:
    case KeyAction::LINE_BACKSPACE:
    case KeyAction::LINE_DELETE:
    case KeyAction::LINE_LEFT:
    case KeyAction::LINE_RIGHT:
    case KeyAction::LINE_HOME:
    case KeyAction::LINE_END:
    case KeyAction::LINE_CLEAR:
    case KeyAction::COMPLETE_OR_INSERT:
    case KeyAction::SWITCH_PANEL:
    case KeyAction::TOGGLE_PANELS:
    case KeyAction::HELP:
    case KeyAction::QUIT:
    case KeyAction::CHOOSE_LEFT_DRIVE:
    case KeyAction::CHOOSE_RIGHT_DRIVE:
    case KeyAction::PARENT_DIRECTORY:
        return true;
    case KeyAction::EXECUTE:
    case KeyAction::EXECUTE_BACKGROUND:
        return !line.text.empty(); // an empty line acts on the entry under the cursor
    default:
        return false;
    }
}

// Runs one key's operation.
void dispatch(App& app, KeyAction action, int search_char) {
    PanelPair* panels = &app.panels;
    Panel* active = panels_active(panels);
    CommandLine& line = app.line;
    switch (action) {
    case KeyAction::NONE:
        break;
    case KeyAction::HISTORY_OLDER:
        if (!command_line_recall_older(line))
            show_message(COMMAND_LINE_FULL_TEXT);
        break;
    case KeyAction::HISTORY_NEWER:
        if (!command_line_recall_newer(line))
            show_message(COMMAND_LINE_FULL_TEXT);
        break;
    case KeyAction::LINE_BACKSPACE:
        command_line_backspace(line);
        break;
    case KeyAction::LINE_DELETE:
        command_line_delete(line);
        break;
    case KeyAction::LINE_LEFT:
        command_line_left(line);
        break;
    case KeyAction::LINE_RIGHT:
        command_line_right(line);
        break;
    case KeyAction::LINE_HOME:
        command_line_home(line);
        break;
    case KeyAction::LINE_END:
        command_line_end(line);
        break;
    case KeyAction::LINE_CLEAR:
        command_line_clear(line);
        break;
    case KeyAction::COMPLETE_OR_INSERT:
        if (!command_line_complete_or_insert(
                line,
                app.both_hidden || panel_waiting(active) ? nullptr : panel_current_entry(active),
                shell_kind_of(shell_user())))
            show_message(COMMAND_LINE_FULL_TEXT);
        break;
    case KeyAction::SWITCH_PANEL:
        // Into the quick view, where the other panel shows one: its keys, not its side.
        if (quick_view_panel(panels) != nullptr && active->info_window == nullptr) {
            quick_view_focus(panels, true);
            break;
        }
        if (panels_other(panels)->visible && active->info_window == nullptr) {
            switch_to_panel(panels, 1 - panels->active);
            line.redraw = true;
        }
        break;
    case KeyAction::TOGGLE_INFO:
        toggle_info(active, panels->active);
        break;
    case KeyAction::QUICK_VIEW:
        quick_view_toggle(panels);
        break;
    case KeyAction::EXECUTE:
    case KeyAction::EXECUTE_BACKGROUND: {
        bool background = action == KeyAction::EXECUTE_BACKGROUND;
        std::string typed = line.text;
        std::string kept =
            execute_command_line(panels, typed, background ? 1 : 0, app.settings->background,
                                 app.settings->associations);
        if (!kept.empty())
            add_history(kept);
        window_open(app.bottom_window);
        line.redraw = true;
        line.text.clear();
        line.cursor = 0;
        if (!background)
            line.history_position = 0;
        break;
    }
    case KeyAction::TOGGLE_PANELS:
        // With the panels shown, Ctrl-O gives the user's shell at its own prompt, where
        // there is one; Ctrl-O there brings the panels back.
        if (app.both_hidden || !run_shell_live(panels)) {
            toggle_panels(panels);
        } else {
            window_open(app.bottom_window);
            line.redraw = true;
        }
        break;
    case KeyAction::REREAD:
        change_directory(panels, "");
        break;
    case KeyAction::GO_TO_ROOT:
        go_to_root(panels);
        line.redraw = true;
        break;
    case KeyAction::HELP:
        if (!app.settings->help.empty()) {
            show_help(panels, app.settings->viewer, app.settings->help);
            window_open(app.bottom_window);
        } else {
            show_builtin_help();
        }
        break;
    case KeyAction::VIEW:
        view_file(panels, app.settings->viewer, app.settings->editor);
        window_open(app.bottom_window);
        break;
    case KeyAction::EDIT:
        edit_file(panels, app.settings->editor);
        window_open(app.bottom_window);
        break;
    case KeyAction::COPY:
        copy_or_move(panels, 0);
        break;
    case KeyAction::MOVE:
        copy_or_move(panels, 1);
        break;
    case KeyAction::MAKE_DIRECTORY:
        make_directory(active);
        break;
    case KeyAction::DELETE:
        // The trash only where paths are shown as the system has them; drive letters keep
        // the delete they always had.
        if (app.settings->trash && active->path_style == PATH_STYLE_POSIX)
            delete_to_trash(active);
        else
            delete_entries(active);
        break;
    case KeyAction::DELETE_FOR_GOOD:
        delete_entries(active);
        break;
    case KeyAction::QUIT:
        app.quit = true;
        break;
    case KeyAction::CURSOR_FIRST:
        move_cursor(active, -(active->top + active->cursor_row));
        break;
    case KeyAction::CURSOR_UP:
        move_cursor(active, -1);
        break;
    case KeyAction::CURSOR_DOWN:
        move_cursor(active, 1);
        break;
    case KeyAction::CURSOR_LAST:
        move_cursor(active, active->count - active->top - active->cursor_row - 1);
        break;
    case KeyAction::PAGE_UP:
        page_up(active);
        break;
    case KeyAction::PAGE_DOWN:
        page_down(active);
        break;
    case KeyAction::MARK:
        if (active->count > 0) {
            mark_entry(active, active->top + active->cursor_row, 0);
            move_cursor(active, 1);
        }
        break;
    case KeyAction::CHOOSE_LEFT_DRIVE:
    case KeyAction::CHOOSE_RIGHT_DRIVE: {
        int side = action == KeyAction::CHOOSE_LEFT_DRIVE ? 0 : 1;
        choose_drive(panels, side);
        line.redraw = true;
        switch_to_panel(panels, side);
        break;
    }
    case KeyAction::ENTER_DIRECTORY: {
        const DirEntry* entry = panel_current_entry(active);
        if (entry != nullptr && (entry->attr & ATTR_DIRECTORY) != 0) {
            change_directory(panels, entry->name);
            line.redraw = true;
        }
        break;
    }
    case KeyAction::PARENT_DIRECTORY:
        change_directory(panels, "..");
        line.redraw = true;
        break;
    case KeyAction::QUICK_SEARCH:
        quick_search(search_char, active);
        break;
    case KeyAction::FILTER:
        if (active->visible)
            filter_field_open(active);
        break;
    case KeyAction::FIND_FILE:
        find_file(panels, &app.find_asked);
        line.redraw = true;
        break;
    }
}

// Enter on an empty command line, whatever the line holds: enters the directory under the
// bar, or runs or opens the file.
void open_current_entry(App& app) {
    std::string kept = execute_command_line(&app.panels, "", 0, app.settings->background,
                                            app.settings->associations);
    if (!kept.empty())
        add_history(kept);
    window_open(app.bottom_window);
    app.line.redraw = true;
    app.line.history_position = 0;
}

// Makes side the active panel, as Tab does, and puts its bar on entry index (in view).
void point_at(App& app, int side, int index) {
    PanelPair* panels = &app.panels;
    if (side != panels->active) {
        switch_to_panel(panels, side);
        app.line.redraw = true;
    }
    Panel* panel = panels_active(panels);
    if (index >= 0)
        move_cursor(panel, index - (panel->top + panel->cursor_row));
}

// Carries out what a mouse event asks for.
void act_on_mouse(App& app, const MouseEvent& mouse) {
    const MousePlan plan = mouse_plan(layout_current(), app.panels, mouse, &app.last_click);
    switch (plan.command) {
    case MouseCommand::NONE:
        break;
    case MouseCommand::ACTIVATE:
        point_at(app, plan.side, -1);
        break;
    case MouseCommand::POINT:
        point_at(app, plan.side, plan.index);
        break;
    case MouseCommand::OPEN:
        point_at(app, plan.side, plan.index);
        open_current_entry(app);
        break;
    case MouseCommand::MARK:
        point_at(app, plan.side, plan.index);
        mark_entry(panels_active(&app.panels), plan.index, 0);
        break;
    case MouseCommand::WHEEL: {
        point_at(app, plan.side, -1);
        // One entry at a time, so that the list scrolls as the cursor keys scroll it.
        Panel* panel = panels_active(&app.panels);
        for (int moved = 0; moved < (plan.delta < 0 ? -plan.delta : plan.delta); moved++)
            move_cursor(panel, plan.delta < 0 ? -1 : 1);
        break;
    }
    case MouseCommand::KEY: {
        int search_char = 0;
        dispatch(app, keymap_lookup(plan.code, app.both_hidden, &search_char), search_char);
        break;
    }
    case MouseCommand::COMMAND_CURSOR:
        command_line_cursor_to_column(app.line, prompt_path(panels_active(&app.panels)),
                                      plan.column);
        break;
    }
}

// A key while the quick view has the keys: Tab and Esc give them back, Ctrl-Q ends the
// quick view, F1, F3 and F10 do what they do in the panels, the viewer's keys move it;
// any other key does nothing.
void quick_view_pass_key(App& app, int ch, int scan) {
    PanelPair* panels = &app.panels;
    int code = keymap_fold(ch, scan);
    if (code == KEY_CHAR_TAB || code == KEY_CHAR_ESC) {
        quick_view_focus(panels, false);
        return;
    }
    if (code == key_ctrl_char('Q')) {
        quick_view_toggle(panels);
        return;
    }
    if (ch == 0 && (scan == KEY_SCAN_F1 || scan == KEY_SCAN_F3 || scan == KEY_SCAN_F10)) {
        int search_char = 0;
        dispatch(app, keymap_lookup(code, app.both_hidden, &search_char), search_char);
        return;
    }
    quick_view_key(panels, ch, scan);
}

// The key bar shows the quick view's keys while it has them.
void follow_key_bar(App& app) {
    KeyBarKeys keys = quick_view_focused(&app.panels) ? KeyBarKeys::QUICK_VIEW : KeyBarKeys::PANELS;
    if (keys == app.key_bar || app.bottom_window == nullptr)
        return;
    app.key_bar = keys;
    command_line_draw_key_bar(app.bottom_window, keys);
}

// One pass of the main loop: draw the bar and the command line, read a key or a mouse
// event, act on it.
void run_one_pass(App& app) {
    PanelPair* panels = &app.panels;
    Panel* active = panels_active(panels);
    show_cursor_bar(active, 1);
    app.both_hidden = !panels->sides[0].visible && !panels->sides[1].visible;

    // A panel can move by itself (its directory vanished): the prompt follows it.
    const std::string shown = prompt_path(active);
    if (app.line.redraw || shown != app.prompt_path) {
        command_line_redraw(app.line, app.bottom_window, shown);
        app.line.redraw = false;
        app.prompt_path = shown;
    }
    // The quick view follows the bar wherever this pass's key left it.
    quick_view_follow(panels);
    follow_key_bar(app);
    window_cursor(app.bottom_window);

    // Results of work done off this thread come in beside the keys.
    int scan = 0;
    MouseEvent mouse;
    int ch = message_read_input(&scan, &mouse, false,
                                run_events_fd(worker_event_fd(), quick_view_event_fd()));
    if (ch == KEY_WORK_EVENT) {
        panels_take_work_events(panels);
        quick_view_take_events(panels);
        run_shell_take_output();
        return;
    }
    // A click gives the keys back to the panels; a key goes to the quick view that has them.
    if (quick_view_focused(panels)) {
        if (mouse.button != MOUSE_BUTTON_NONE) {
            quick_view_focus(panels, false);
        } else {
            quick_view_pass_key(app, ch, scan);
            if (keyboard_shutdown_requested())
                app.quit = true;
            return;
        }
    }
    if (mouse.button != MOUSE_BUTTON_NONE) {
        // While a panel waits for its directory the mouse rests: a click would act on a
        // listing on its way out.
        if (panels_any_waiting(panels))
            return;
        show_cursor_bar(active, 0);
        quick_search_end(active);
        filter_field_close(active);
        act_on_mouse(app, mouse);
        if (keyboard_shutdown_requested())
            app.quit = true;
        return;
    }
    // A key between two clicks makes the second one a click of its own.
    app.last_click = MouseClick{};
    int code = keymap_fold(ch, scan);
    bool pasted = keyboard_last_key_pasted();
    // While the filter's field is open, what is typed goes into it (a paste too, whole).
    if (active->filter_typing && !panel_waiting(active)) {
        std::string typed = code != 0 ? keyboard_last_key_text() : std::string();
        if (!typed.empty() && pasted)
            typed += keyboard_read_paste_rest();
        if (filter_field_key(active, code, typed))
            return;
    }
    // Any key but the quick search's letters ends the search.
    int search_char = 0;
    if (keymap_lookup(code, app.both_hidden, &search_char) != KeyAction::QUICK_SEARCH)
        quick_search_end(active);
    // Esc gives up the wait of a panel that reads (before it clears the line).
    bool waiting = panel_waiting(active);
    if (waiting && code == KEY_CHAR_ESC && !pasted) {
        panel_give_up(active);
        return;
    }

    // Gray plus and minus mark and unmark by pattern. Many terminals send the keypad's
    // keys as plain + and -, and many keyboards have no keypad: typed (not pasted) on an
    // empty command line, they count as the gray keys too.
    bool line_empty = app.line.text.empty();
    // Esc on an empty line does nothing to be seen: it may begin "Esc then F1 / F2".
    if (code == KEY_CHAR_ESC && line_empty)
        keyboard_allow_escape_prefix();
    if (code == '+' && (scan == KEY_SCAN_GRAY_PLUS || (line_empty && !pasted))) {
        if (!waiting)
            select_group(active, 1, &app.select_pattern, settings.select_dirs);
        code = 0;
    } else if (code == '-' && (scan == KEY_SCAN_GRAY_MINUS || (line_empty && !pasted))) {
        if (!waiting)
            select_group(active, -1, &app.select_pattern, settings.select_dirs);
        code = 0;
    }

    // A printable key, UTF-8 included, goes into the line; a paste goes in whole, its
    // first key and the rest of it together, or (too long) not at all.
    std::string typed = code != 0 ? keyboard_last_key_text() : std::string();
    if (!typed.empty()) {
        if (pasted)
            typed += keyboard_read_paste_rest();
        if (!command_line_insert_text(app.line, typed) && pasted)
            show_message(COMMAND_LINE_FULL_TEXT);
    } else if (code != 0) {
        show_cursor_bar(active, 0);
        KeyAction action = keymap_lookup(code, app.both_hidden, &search_char);
        if (!waiting || acts_while_waiting(action, app.line))
            dispatch(app, action, search_char);
    }
    if (keyboard_shutdown_requested())
        app.quit = true;
}

// Writes text to a stream in full; the result does not matter to an exit that follows.
void print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The command line, before anything touches the terminal: --help and --version answer
// and end, a fault ends with its exit code, and LEFT becomes the working directory (so
// that the start-up maps it to a drive as it maps the working directory). Returns -1 to
// go on, or the exit code.
int take_arguments(Arguments& arguments, int argc, char** argv) {
    arguments = parse_arguments(argc, argv);
    arguments_check_directories(arguments);
    if (arguments.action == ArgumentsAction::HELP) {
        print(stdout, arguments_usage());
        return 0;
    }
    if (arguments.action == ArgumentsAction::VERSION) {
        print(stdout, arguments_version());
        return 0;
    }
    if (arguments.action == ArgumentsAction::FAIL) {
        print(stderr, arguments.error + "\n");
        if (arguments.exit_code == EXIT_USAGE)
            print(stderr, arguments_hint());
        return arguments.exit_code;
    }
    // The drive table takes LEFT as it takes the working directory; the working directory
    // itself comes back at once, so that the settings file is still looked for where a
    // relative program name points (never inside LEFT). Making the left panel active
    // moves it there later.
    int start_dir = -1;
    if (arguments.has_left) {
        start_dir = system_retry([] { return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
        if (chdir(arguments.left_host.c_str()) != 0) {
            print(stderr, "qz: " + arguments_printable(arguments.left) + ": " +
                              std::strerror(errno) + "\n");
            system_close(&start_dir);
            return EXIT_UNUSABLE;
        }
    }
    drives_init();
    if (start_dir >= 0) {
        // Cannot fail on a descriptor of a directory we are in (even one removed since).
        [[maybe_unused]] int back = fchdir(start_dir);
        system_close(&start_dir);
    }
    return -1;
}

// With drive letters, a directory given that lies on no drive of the table ends the
// program before the terminal is touched. Returns -1 to go on, or the exit code.
int check_drives(const Arguments& arguments, PathStyle style) {
    if (style != PATH_STYLE_DRIVES)
        return -1;
    std::string path;
    for (const std::string* host : {&arguments.left_host, &arguments.right_host}) {
        if (!host->empty() && !drives_from_host(*host, &path)) {
            print(stderr, "qz: " + arguments_printable(*host) + ": on no drive of QZ_DRIVES\n");
            return EXIT_UNUSABLE;
        }
    }
    return -1;
}

// At exit with --last-dir: the active panel's host directory into the file. Returns the
// exit code.
int leave_last_dir(const Arguments& arguments, const Panel& active) {
    if (!arguments.has_last_dir)
        return 0;
    int error = write_last_dir(arguments.last_dir, active.host_path);
    if (error == 0)
        return 0;
    print(stderr,
          "qz: " + arguments_printable(arguments.last_dir) + ": " + std::strerror(error) + "\n");
    return EXIT_UNUSABLE;
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    int early_exit = take_arguments(arguments, argc, argv);
    if (early_exit >= 0)
        return early_exit;

    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("qz: not a terminal\n", stderr);
        return 1;
    }
    // From here on qz runs under a parent of its own that the shell waits for, so that a
    // call held by a file system that stopped answering never keeps the shell waiting.
    guardian_start();

    // What the program holds lives for the whole run; held here so that it is still
    // reachable (and freed in order) when the process ends.
    static App app;

    // The settings file is parsed first (its messages are shown in their turn below), so
    // that the panels' directories are known and read while the screen is made ready.
    read_configuration(argv[0]);
    app.settings = &settings;
    int unusable = check_drives(arguments, settings.paths);
    if (unusable >= 0)
        return unusable;
    start_panel_reads(app, arguments);

    std::setlocale(LC_ALL, "");
    window_init(WINDOW_POOL);
    warm_window_pool();
    // From here on a resize draws the application again, whatever of it is there yet.
    resize_set_handler([] { app_follow_layout(app); });
    open_keyboard();
    // The settings go to their owners: Num Lock on as soon as the file asked for it (and
    // whenever the keyboard is taken back), then one box for each message of the parser.
    if (config_report.numlock_switches > 0)
        set_numlock();
    keyboard_keep_numlock(app.settings->numlock);
    keyboard_use_mouse(app.settings->mouse);
    for (const std::string& message : config_report.messages)
        show_message(config_fit_message(message, fit_message_room()).c_str());
    query_date_format();

    // The two line feeds pass through the screen layer so that its model stays true.
    screen_passthrough("\n\n", 2);

    panel_init(&app.panels.sides[0], 0);
    // Both panels usually start on the same directory: the right one then takes the
    // left one's listing instead of reading it a second time.
    panel_init_like(&app.panels.sides[1], 1, &app.panels.sides[0]);
    switch_to_panel(&app.panels, 0);

    app.line = CommandLine{};
    app.bottom_window = create_bottom_window();
    if (app.settings->history)
        history_load(history_file_path(), COMMAND_LINE_MAX);
    // The user's shell starts beside the first screen, which is out before it and never
    // waits for it.
    if (!app.settings->fresh_shell)
        screen_flush();
    run_shell_begin(&app.panels, app.settings->fresh_shell);

    while (!app.quit)
        run_one_pass(app);
    run_shell_end();
    if (app.settings->history && history_changed())
        history_save(history_file_path(), history_state_base(), COMMAND_LINE_MAX);

    window_close_all();
    window_exit();
    release_keyboard();
    int cols = 0;
    int rows = 0;
    screen_size(&cols, &rows);
    std::string last_row = "\x1b[" + std::to_string(rows) + ";1H"; // CUP: last row, column 1
    screen_passthrough(last_row.data(), last_row.size());
    screen_release();
    screen_flush();
    keyboard_restore_terminal();
    int exit_code = leave_last_dir(arguments, *panels_active(&app.panels));
    // Calls still under way may never return: the shell is not kept waiting for them.
    guardian_leaving(exit_code, worker_unfinished());
    return exit_code;
}
