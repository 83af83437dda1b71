// Shared by the panel tests: a temporary directory that removes itself, a detached screen
// with two panels on it, and reading the screen model back as text and attributes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "panels/draw.h"
#include "panels/panel.h"
#include "panels/panels.h"
#include "platform/drives.h"
#include "textwin/keyboard.h"
#include "textwin/text.h"
#include "textwin/window.h"

// A temporary directory, removed with everything in it at the end of the test.
struct TempDir {
    std::string path;
    // Made under /tmp, or where pattern (ending in XXXXXX) says.
    explicit TempDir(const char* pattern = "/tmp/qz-panels-XXXXXX") {
        std::string name = pattern;
        if (mkdtemp(name.data()) != nullptr)
            path = name;
    }
    ~TempDir() {
        if (!path.empty()) {
            std::string command =
                "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
            if (system(command.c_str()) != 0) {
            }
        }
    }
    std::string at(const std::string& relative) const { return path + "/" + relative; }
    // Makes a file of the given size (sparse) under the directory.
    void file(const std::string& relative, off_t size = 0) const {
        int fd = open(at(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << relative;
        if (size > 0) {
            ASSERT_EQ(ftruncate(fd, size), 0);
        }
        close(fd);
    }
    void dir(const std::string& relative) const {
        ASSERT_EQ(mkdir(at(relative).c_str(), 0755), 0) << relative;
    }
    void link(const std::string& target, const std::string& relative) const {
        ASSERT_EQ(symlink(target.c_str(), at(relative).c_str()), 0) << relative;
    }
};

// Two panels on an 80 x 25 screen model, with C: mapped to "/" and the panels showing
// drive letters (the look these tests were written for).
struct PanelScreen : ::testing::Test {
    PanelPair pair;
    Panel* panels = pair.sides;

    void SetUp() override {
        unsetenv("QZ_DRIVES");
        drives_init();
        for (Panel& panel : pair.sides)
            panel.path_style = PATH_STYLE_DRIVES;
        date_format = 0;
        // Reads here answer; on a loaded machine they may take longer than the grace.
        panel_read_grace_ms = 60000;
        ASSERT_EQ(window_init_detached(20, 80, 25), 1);
    }
    void TearDown() override {
        for (Panel& panel : pair.sides)
            if (panel.directory_fd >= 0)
                close(panel.directory_fd);
        window_exit();
        if (chdir("/") != 0) {
        }
    }
    // Points a panel at a host directory and starts it.
    void start(int side, const std::string& host) {
        Panel* panel = &panels[side];
        panel->host_path = host;
        ASSERT_TRUE(drives_from_host(host, &panel->path));
        panel_init(panel, side);
    }
};

// The characters of count cells from (col, row) of the screen model, as UTF-8.
inline std::string screen_text(int col, int row, int count) {
    std::vector<Cell> cells(count);
    screen_read_cells(cells.data(), col, row, count);
    std::string out;
    for (const Cell& cell : cells)
        if (cell.ch != CELL_WIDE_TAIL)
            text_append_utf8(cell.ch, out);
    return out;
}

inline int screen_attr(int col, int row) {
    Cell cell;
    screen_read_cells(&cell, col, row, 1);
    return cell.attr;
}
