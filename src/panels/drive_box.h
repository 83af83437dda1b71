// The box of places to go to that Alt-F1 and Alt-F2 open at the default look: the home
// directory, the mounted file systems a user would choose and the letters of QZ_DRIVES,
// each with its type, size and free space; and the model it is drawn from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "panels/panels.h"

enum DriveBoxRowKind {
    DRIVE_BOX_HOME,   // the home directory
    DRIVE_BOX_MOUNT,  // a mounted file system, at its mount point
    DRIVE_BOX_LETTER, // a drive letter of QZ_DRIVES, at its current directory
};

// How far the figures of a row have come.
enum DriveBoxFigures {
    DRIVE_BOX_ASKED,         // asked for, within the grace
    DRIVE_BOX_ARRIVED,       // total_bytes and free_bytes hold them
    DRIVE_BOX_FAILED,        // the file system said no
    DRIVE_BOX_NOT_ANSWERING, // not answered within the grace (they may still come)
};

// One row of the box.
struct DriveBoxRow {
    DriveBoxRowKind kind = DRIVE_BOX_MOUNT;
    std::string directory; // host path: $HOME, the mount point, the letter's directory
    char letter = 0;       // DRIVE_BOX_LETTER: 'A' to 'Z'
    std::string type;      // of the file system there ("ext4"), "" where unknown
    std::string source;    // its device ("/dev/sda1", "server:/export")
    char key = 0;          // the hot key: '1' to '9', 'a' to 'z', 'A' to 'Z' for a letter; 0 none
    DriveBoxFigures figures = DRIVE_BOX_ASKED;
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0; // available to the user
};

// A drive letter of the table and the directory it maps to.
struct DriveBoxLetter {
    char letter;
    std::string root;
};

// The rows from a mount table (the text of /proc/self/mountinfo): the home directory first
// (where home is an absolute path), then the mounts a user would choose by mount point
// (the one that is the home directory itself left out), then the letters. Letters take
// their own letter as hot key; the others take 1 to 9, then the small letters no drive
// letter took, in order; rows past those have none.
std::vector<DriveBoxRow> drive_box_rows(std::string_view table, const std::string& home,
                                        const std::vector<DriveBoxLetter>& letters);
// The row whose directory is the longest prefix of host_path (the first of equals): the
// place the panel stands; 0 where none is.
int drive_box_current_row(const std::vector<DriveBoxRow>& rows, const std::string& host_path);
// The row whose hot key is ch (the small and capital letter alike), or -1.
int drive_box_row_of_key(const std::vector<DriveBoxRow>& rows, int ch);
// The row's directory as the box names it: "~" for the home directory, "~/..." below it,
// "D: ~/data" for a drive letter.
std::string drive_box_shown_directory(const DriveBoxRow& row, const std::string& home);
// A byte count in at most five cells, in units of 1024: "512B", "9.5K", "931G", "1.8T".
std::string drive_box_size_text(uint64_t bytes);

// The cells of the box's columns. A row is a blank, the hot key, a blank, the directory,
// then each field that has cells after a blank of its own, and a blank.
struct DriveBoxColumns {
    int width = 0;           // the whole row: the box's interior
    int directory_cells = 0; // the mount point, fitted
    int type_cells = 0;      // 0: not shown
    int size_cells = 0;      // 0: not shown
    int free_cells = 0;      // 0: not shown
};
// The columns for the rows and the title in at most room cells: as wide as the longest
// directory needs; where room is short the type goes first, then the size, then the free
// space, so that a directory keeps ten cells where it can.
DriveBoxColumns drive_box_columns(const std::vector<DriveBoxRow>& rows, const std::string& home,
                                  const std::string& title, int room);
// The text of a row in columns.width cells: "not answering" where the figures stand for
// a file system that has not answered, "-" for figures it refused.
std::string drive_box_row_text(const DriveBoxRow& row, const std::string& home,
                               const DriveBoxColumns& columns);
// The title row in columns.width cells: the title, and "Size" and "Free" over their
// columns where they fit beside it.
std::string drive_box_title_text(const std::string& title, const DriveBoxColumns& columns);

// What a key does in the box.
enum DriveBoxAction {
    DRIVE_BOX_STAY,   // nothing, or the highlight moved
    DRIVE_BOX_CHOOSE, // go to the highlighted row
    DRIVE_BOX_CLOSE,  // Esc: nothing chosen
};
// The key read_key gave (ch, scan) on a box of count rows with the highlight on *current
// and page rows shown: Up, Down, Home, End, PgUp and PgDn move it; Enter chooses it; a hot
// key moves it to its row and chooses; Esc closes.
DriveBoxAction drive_box_key(const std::vector<DriveBoxRow>& rows, int* current, int page, int ch,
                             int scan);
// The first row shown, from first before, so that current is among the page rows shown.
int drive_box_first_shown(int first, int current, int count, int page);

// Alt-F1 (side 0) or Alt-F2 (side 1) at the default look: shows the box over the panel's
// half and waits for a choice; the figures are read off the main thread and drawn as they
// come, so that no file system is waited on longer than the grace. True with the chosen
// row in *chosen; false on Esc.
bool drive_box_choose(PanelPair* panels, int side, DriveBoxRow* chosen);
