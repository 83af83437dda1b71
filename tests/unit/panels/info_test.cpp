// The figures of the information window: which entries count as files and the space
// they take in whole allocation units; the line of the last command's end.
#include "panels/info.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The part of a directory entry that a row spells out; the loop below builds the full DirEntry
// from it.
struct Listed {
    const char* name;
    bool directory;
    uint64_t size;
};

TEST(Info, FilesAndTheirSpace) {
    struct Case {
        const char* what;
        std::vector<Listed> entries;
        int files;
        // A byte count, always a whole multiple of 2048: 4096 means two units.
        uint64_t used; // in units of 2048 bytes
    };
    const Case cases[] = {
        {"nothing", {}, 0, 0},
        {"the parent alone", {{"..", true, 4096}}, 0, 0},
        {"the parent and two files",
         {{"..", true, 4096}, {"a", false, 1}, {"b", false, 2048}},
         2,
         4096},
        {"directories add neither a file nor their own size",
         {{"..", true, 4096}, {"d", true, 4096}, {".h", true, 99999}, {"a", false, 0}},
         1,
         2048},
        {"the four sizes under a subdirectory",
         {{"..", true, 0},
          {"sub", true, 4096},
          {"zero", false, 0},
          {"one", false, 1},
          {"unit", false, 2048},
          {"more", false, 2049}},
         4,
         10240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DirEntry> entries;
        for (const Listed& listed : c.entries) {
            DirEntry entry{};
            entry.name = listed.name;
            entry.attr = listed.directory ? ATTR_DIRECTORY : ATTR_ARCHIVE;
            entry.size = listed.size;
            // Set along with the size, as these entries have no file on disk behind them.
            entry.details = 1;
            entries.push_back(entry);
        }
        Panel panel;
        // Taken only after the last push_back, which may move the array; the vector is declared
        // before the panel and so outlives it.
        panel.entries = entries.data();
        panel.count = static_cast<int>(entries.size());
        EXPECT_EQ(info_file_count(&panel), c.files);
        // Each file rounds up by itself and an empty one still takes a unit: 0, 1, 2048 and 2049
        // bytes take 1 + 1 + 1 + 2 units, 10240 bytes.
        EXPECT_EQ(info_used_bytes(&panel, 2048), c.used);
    }
}

TEST(Info, TheLastCommandsEnd) {
    const struct {
        // Filled in order: whether a command has ended, whether a signal killed it, and the exit
        // status or signal number.
        InfoCommandEnd end;
        // Empty until a command has ended; a status of -1 is worded, not printed.
        const char* line;
    } cases[] = {
        {{}, ""},
        {{true, false, 0}, "Last command: exit status 0"},
        {{true, false, 127}, "Last command: exit status 127"},
        {{true, true, 15}, "Last command: killed by signal 15"},
        {{true, false, -1}, "Last command: exit status not known"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(info_command_end_line(c.end), c.line);
}

} // namespace
