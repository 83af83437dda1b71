// The key map of the main loop: which operation a folded key code stands for, written
// as a table of plain data.
#pragma once

// What a key does; the main loop carries each out in one switch.
enum class KeyAction {
    NONE,
    HISTORY_OLDER,
    HISTORY_NEWER,
    LINE_BACKSPACE,
    LINE_DELETE,
    LINE_LEFT,
    LINE_RIGHT,
    LINE_HOME,
    LINE_END,
    LINE_CLEAR,
    COMPLETE_OR_INSERT,
    SWITCH_PANEL,
    TOGGLE_INFO,
    QUICK_VIEW,
    EXECUTE,
    EXECUTE_BACKGROUND,
    TOGGLE_PANELS,
    REREAD,
    GO_TO_ROOT,
    HELP,
    VIEW,
    EDIT,
    COPY,
    MOVE,
    MAKE_DIRECTORY,
    DELETE,
    DELETE_FOR_GOOD,
    QUIT,
    CURSOR_FIRST,
    CURSOR_UP,
    CURSOR_DOWN,
    CURSOR_LAST,
    PAGE_UP,
    PAGE_DOWN,
    MARK,
    CHOOSE_LEFT_DRIVE,
    CHOOSE_RIGHT_DRIVE,
    FIND_FILE,
    ENTER_DIRECTORY,
    PARENT_DIRECTORY,
    QUICK_SEARCH,
    FILTER,
};

// When a row of the map applies: always, or only while at least one panel is shown,
// or only while both are hidden. Finer conditions are checked by the operation.
enum class KeyCondition { ALWAYS, PANELS_SHOWN, PANELS_HIDDEN };

struct KeyBinding {
    int code;
    KeyCondition when;
    KeyAction action;
};

// Key codes: the character code, or 1000 plus the scan code of an extended key.
constexpr int KEY_EXTENDED = 1000;

// The action for a folded key code; for QUICK_SEARCH *search_char receives the small
// letter or digit. A code the map does not list, or whose condition fails, gives NONE.
KeyAction keymap_lookup(int code, bool both_hidden, int* search_char);

// Folds read_key's character code and scan code into one key code.
int keymap_fold(int ch, int scan);
