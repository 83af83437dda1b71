// The help text that F1 shows when no help file is set: every key and every setting.
#include "shell/help.h"

#include "dialogs/text_box.h"

namespace {

constexpr const char* HELP_TEXT[] = {
    "Keys",
    "",
    "  Up, Down, Home, End, PgUp, PgDn  move the bar",
    "  Ins                 mark or unmark the file under the bar, move down",
    "  gray + / gray -     mark / unmark files by a pattern (also + / - on",
    "                      an empty command line)",
    "  Alt-letter, Alt-digit",
    "                      jump to the next name that begins with it",
    "  Ctrl-PgDn, Enter on a directory   enter the directory",
    "  Ctrl-PgUp           go to the parent directory",
    "  Ctrl-\\              go to the top of the file system or drive",
    "  Ctrl-R              read the directory again",
    "  Tab                 switch panels",
    "  Alt-F1, Alt-F2 (or Esc, then F1 / F2 within a second)",
    "                      choose the drive of the left / right panel",
    "  Ctrl-O              hide the panels to see the console; show them",
    "  Ctrl-L              information window: the drive and the files' space",
    "  F1                  this help, or the help file when one is set",
    "  F3, F4              view, edit the file under the bar",
    "  F5, F6              copy; move or rename",
    "  F7                  make a directory",
    "  F8                  delete",
    "  F10                 leave qz",
    "  typing, Enter       run the command line in the panel's directory",
    "  Alt-Enter           run the command line in the background",
    "  Enter on a file     run it, or the command associated with its name",
    "  Left, Right, Ctrl-Home, Ctrl-End, Backspace, Del, Esc",
    "                      edit the command line",
    "  Ctrl-E, Ctrl-X      older / newer command from the history (Up and",
    "                      Down too while the panels are hidden)",
    "  Ctrl-Enter, Ctrl-J  complete the typed beginning from the history, or",
    "                      insert the name under the bar",
    "",
    "Mouse",
    "",
    "  click               the bar to the name, its panel active",
    "  double click        as Enter on an empty command line",
    "  right click         mark or unmark the file",
    "  wheel               move the bar three names a notch",
    "  click on the key bar, the command line, an answer (Yes/No, a drive)",
    "                      its key; the cursor there; that answer",
    "  Shift with the mouse  the terminal's own selection",
    "",
    "Settings",
    "",
    "  qz reads qz.ini beside the program, else $XDG_CONFIG_HOME/qz/qz.ini",
    "  (~/.config/qz/qz.ini). Each line is key=value or pattern:command.",
    "",
    "  viewer=less         F3: this command, a blank and the file name",
    "                      (default $PAGER, else less)",
    "  editor=vim          F4 (default $VISUAL, $EDITOR, else vi)",
    "  right=~/src         the right panel's directory at start",
    "  hidden=on           list names beginning with \".\"",
    "  numlock=on          Num Lock on (the Linux console only)",
    "  help=FILE           F1 shows this file through the viewer",
    "  background=PREFIX   the prefix of Alt-Enter (default setsid -f)",
    "  history=off         keep no command history between runs (it is kept",
    "                      in $XDG_STATE_HOME/qz/history, ~/.local/state)",
    "  mouse=off           leave the mouse to the terminal (its selection)",
    "  *.txt:less          Enter on a .txt file runs \"less NAME\"",
    "",
    "Drives",
    "",
    "  C: is /. QZ_DRIVES='C=/;D=/mnt/data;H=/home/ann' adds or replaces",
    "  drives.",
};

} // namespace

std::vector<std::string> help_lines() {
    return std::vector<std::string>(std::begin(HELP_TEXT), std::end(HELP_TEXT));
}

void show_builtin_help() {
    show_text_box("qz help", help_lines());
}
