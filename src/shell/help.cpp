// The help text that F1 shows when no help file is set: every key and every setting.
#include "shell/help.h"

#include "dialogs/text_box.h"

namespace {

// A term that starts at column 2 has 20 columns before the text column, so one of up to 19
// characters leaves a blank in front of its text: "background=PREFIX" takes 17 and ends well short
// of it. Some terms are longer: "Up, Down, Home, End, PgUp, PgDn" takes 31 and runs past column
// 22, so the layout can't count on term and text fitting side by side.
constexpr int TERM_INDENT = 2;  // keys and settings from this column
constexpr int TEXT_COLUMN = 22; // and what they do from this one

// The words go in as the text, with an empty term and both columns 0, so a heading starts two
// columns left of the entries below it. Apart from those columns it is built just like prose.
TextBoxParagraph heading(const char* text) {
    return {"", text, 0, 0};
}

// Spacing is an entry of the list like the others, with neither term nor text, so a section that
// is moved or added has to bring its own blanks.
TextBoxParagraph blank() {
    return {"", "", 0, 0};
}

// The members are filled by position: term, text, the term's column, the text's column. Both
// strings have the same type and so do both numbers, so a swapped pair would still compile.
TextBoxParagraph item(const char* term, const char* text) {
    return {term, text, TERM_INDENT, TEXT_COLUMN};
}

// With no term to make room for, the text takes the terms' column instead of column 22 and has the
// wider part of the row to itself.
TextBoxParagraph prose(const char* text) {
    return {"", text, TERM_INDENT, TERM_INDENT};
}

} // namespace

// The list is built anew at each call and is the one source for both functions below, so the rows
// and the box can't differ in wording. The entries are plain literals, not derived from Settings
// or config_keys: a new directive or a changed default must be entered here by hand. On/off
// settings are shown with the value that departs from the default, as history=off (kept by
// default) and hidden=on (not listed by default).
std::vector<TextBoxParagraph> help_paragraphs() {
    // The order here is the order of the paragraphs. Neighbouring literals are joined with nothing
    // between them, so a piece that continues on the next line has to carry the blank itself.
    return {
        heading("Keys"),
        blank(),
        item("Up, Down, Home, End, PgUp, PgDn", "move the bar"),
        item("Ins", "mark or unmark the file or directory under the bar, move down"),
        item("gray + / gray -",
             "mark / unmark files by a pattern (also + / - on an empty command line)"),
        item("Alt-letter, Alt-digit", "jump to the next name that begins with it"),
        item("Ctrl-PgDn, Enter on a directory", "enter the directory"),
        item("Ctrl-PgUp", "go to the parent directory"),
        item("Ctrl-\\", "go to the top of the file system or drive"),
        item("Ctrl-R", "read the directory again"),
        item("Ctrl-F", "filter: show only the names that hold what you type (* and ? as "
                       "patterns); Enter keeps it, Esc clears it"),
        item("Tab", "switch panels"),
        item("Alt-F1, Alt-F2 (or Esc, then F1 / F2 within a second)",
             "choose the drive of the left / right panel"),
        item("Ctrl-O", "the console and your shell at its prompt; Ctrl-O: back"),
        item("Ctrl-L", "information window: the drive and the files' space"),
        item("Ctrl-Q", "quick view of the file or directory under the bar in the other panel "
                       "(Tab: its keys, as the viewer's; Tab or Esc: back); Ctrl-Q: the listing"),
        item("F1", "this help, or the help file when one is set"),
        item("F3, F4", "view (F1 in the viewer: its keys), edit the file under the bar"),
        item("F5, F6", "copy; move or rename"),
        item("F7", "make a directory"),
        item("Alt-F7 (or Esc, then F7 within a second)",
             "find files below the panel's directory by name and by text; Enter on a result "
             "goes to it"),
        item("F8", "move to the trash of the file's own file system (at paths=drives and "
                   "with trash=off: delete for good)"),
        item("Shift-F8", "delete for good; a directory with its tree, after a question that "
                         "says how much it holds"),
        item("F10", "leave qz"),
        item("typing, Enter", "run the command line in the panel's directory"),
        item("Alt-Enter", "run the command line in the background"),
        item("Enter on a file", "run it, or the command associated with its name"),
        item("Left, Right, Ctrl-Home, Ctrl-End, Backspace, Del, Esc", "edit the command line"),
        item("Ctrl-E, Ctrl-X",
             "older / newer command from the history (Up and Down too while the panels are "
             "hidden)"),
        item("Ctrl-Enter, Ctrl-J",
             "complete the typed beginning from the history, or insert the name under the bar"),
        blank(),
        heading("Mouse"),
        blank(),
        item("click", "the bar to the name, its panel active"),
        item("double click", "as Enter on an empty command line"),
        item("right click", "mark or unmark the file or directory"),
        item("wheel", "move the bar three names a notch"),
        item("click on the key bar, the command line, an answer (y/n, Yes/No/All, a drive)",
             "its key; the cursor there; that answer"),
        item("Shift with the mouse", "the terminal's own selection"),
        blank(),
        heading("Settings"),
        blank(),
        prose("qz reads qz.ini beside the program, else $XDG_CONFIG_HOME/qz/qz.ini "
              "(~/.config/qz/qz.ini). Each line is key=value or pattern:command."),
        blank(),
        item("viewer=less", "F3: this command, a blank and the file name (default: qz's own "
                            "viewer; $PAGER is not used)"),
        item("editor=vim", "F4 (default $VISUAL, $EDITOR, else vi)"),
        item("right=~/src", "the right panel's directory at start"),
        item("hidden=on", "list names beginning with \".\""),
        item("numlock=on", "Num Lock on (the Linux console only)"),
        item("help=FILE", "F1 shows this file in the viewer"),
        item("background=PREFIX", "the prefix of Alt-Enter (default setsid -f)"),
        item("history=off", "keep no command history between runs (it is kept in "
                            "$XDG_STATE_HOME/qz/history, ~/.local/state)"),
        item("mouse=off", "leave the mouse to the terminal (its selection)"),
        item("select_dirs=on", "the patterns of gray + and gray - mark directories too"),
        item("filter_keep=on", "a panel's filter (Ctrl-F) stays when it goes to another "
                               "directory"),
        item("paths=drives", "drive letters and backslashes (C:\\home\\ann) in place of Linux "
                             "paths, with the original look of names"),
        item("shell=fresh", "a new $SHELL -c for each typed line (default: one shell kept "
                            "for the run, the panel following its directory)"),
        item("trash=off", "F8 deletes for good, as Shift-F8 does"),
        item("*.txt:less", "Enter on a .txt file runs \"less NAME\""),
        blank(),
        heading("Drives"),
        blank(),
        prose("Alt-F1 and Alt-F2 list the home directory and the mounted file systems. At "
              "paths=drives, C: is /, and QZ_DRIVES='C=/;D=/mnt/data;H=/home/ann' adds or "
              "replaces drives (where set, its letters are listed beside the mounts too)."),
    };
}

// Gives the rows without opening a box; the width is passed on as it comes.
std::vector<std::string> help_lines(int width) {
    return text_box_wrap(help_paragraphs(), width);
}

// Hands over whole paragraphs, not the rows of help_lines, because no width is known here; the
// breaking is left to the box. The help setting isn't looked at, so the choice between this text
// and a help file belongs to the caller.
void show_builtin_help() {
    show_text_box_wrapped("qz help", help_paragraphs());
}
