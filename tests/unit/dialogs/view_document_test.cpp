// The viewer's document on a detached screen, its reads and searches on the worker: a search
// whose match straddles the boundary of the chunks it reads, forward and backward, with and
// without case; End on a file that grew; the rows drawn into a part of a window.
#include "dialogs/view_document.h"

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/keys.h"
#include "textwin/screen.h"
#include "textwin/window.h"

namespace {

class ViewDocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(window_init_detached(8, 80, 25), 1);
        window = window_create(0, 0, 79, 24, 0, 0x17, 0x17);
        window_open(window);
        char pattern[] = "/tmp/qz-view-XXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        file = pattern;
    }
    void TearDown() override {
        unlink(file.c_str());
        window_close_all();
        window_exit();
    }
    void write_text(const std::string& text, int flags = O_TRUNC) {
        int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC | flags);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        close(fd);
    }
    // Searches and waits; the match's start, or -1.
    int64_t search(ViewDocument* doc, const ViewPattern& pattern, bool backward) {
        view_document_search(doc, pattern, backward);
        bool found = false;
        while (!view_document_search_done(doc, &found))
            usleep(1000);
        return found ? int64_t(doc->match_start) : -1;
    }
    // The text of a screen row.
    static std::string row_text(int row) {
        std::string out;
        Cell cells[80];
        screen_read_cells(cells, 0, row, 80);
        for (const Cell& cell : cells)
            if (cell.ch != CELL_WIDE_TAIL)
                out += cell.ch < 0x80 ? char(cell.ch) : '?';
        return out.substr(0, out.find_last_not_of(' ') + 1);
    }
    Window* window = nullptr;
    std::string file;
};

TEST_F(ViewDocumentTest, ASearchFindsMatchesAcrossTheChunksItReads) {
    // Three chunks of filler; "Needle" straddles the first boundary, "needle" lies just
    // before the second one and "NEEDLE" near the end.
    std::string text(3 * VIEW_SCAN_CHUNK + 100, '-');
    for (size_t at = 79; at < text.size(); at += 80)
        text[at] = '\n';
    const size_t first = VIEW_SCAN_CHUNK - 3;
    const size_t second = 2 * VIEW_SCAN_CHUNK - 6;
    const size_t third = text.size() - 20;
    text.replace(first, 6, "Needle");
    text.replace(second, 6, "needle");
    text.replace(third, 6, "NEEDLE");
    write_text(text);
    std::unique_ptr<ViewDocument> doc = view_document_open(-1, file);
    ASSERT_TRUE(doc->opened);
    view_document_draw(doc.get(), window, 0, 25);

    // Without case, forward: each in turn from the one shown, then none.
    ViewPattern any_case{"needle", true};
    EXPECT_EQ(search(doc.get(), any_case, false), int64_t(first));
    EXPECT_EQ(search(doc.get(), any_case, false), int64_t(second));
    EXPECT_EQ(search(doc.get(), any_case, false), int64_t(third));
    EXPECT_EQ(search(doc.get(), any_case, false), -1);
    // Backward from the last one shown.
    EXPECT_EQ(search(doc.get(), any_case, true), int64_t(second));
    EXPECT_EQ(search(doc.get(), any_case, true), int64_t(first));
    EXPECT_EQ(search(doc.get(), any_case, true), -1);
    // With case, only the one written so.
    std::unique_ptr<ViewDocument> fresh = view_document_open(-1, file);
    view_document_draw(fresh.get(), window, 0, 25);
    EXPECT_EQ(search(fresh.get(), ViewPattern{"Needle", false}, false), int64_t(first));
    EXPECT_EQ(search(fresh.get(), ViewPattern{"Needle", false}, false), -1);
    // The match found is shown, marked.
    view_document_draw(fresh.get(), window, 0, 25);
    ASSERT_FALSE(fresh->rows.empty());
    EXPECT_LE(fresh->rows.front().start, first);
    EXPECT_GT(fresh->rows.back().end, first + 6);
}

TEST_F(ViewDocumentTest, EndShowsTheEndAsTheFileIsNowInTheRowsGiven) {
    std::string text;
    for (int i = 1; i <= 100; i++)
        text += "line " + std::to_string(i) + "\n";
    write_text(text);
    std::unique_ptr<ViewDocument> doc = view_document_open(-1, file);
    // Rows 5 to 14 of the window only: the others are left alone.
    window_puts_at(window, 0, 0, "above");
    view_document_draw(doc.get(), window, 5, 10);
    EXPECT_EQ(row_text(0), "above");
    EXPECT_EQ(row_text(5), "line 1");
    EXPECT_EQ(row_text(14), "line 10");
    view_document_key(doc.get(), 0, KEY_SCAN_END, 10);
    view_document_draw(doc.get(), window, 5, 10);
    EXPECT_EQ(row_text(14), "line 100");
    EXPECT_EQ(row_text(5), "line 91");

    write_text("line 101\nline 102\n", O_APPEND);
    view_document_key(doc.get(), 0, KEY_SCAN_END, 10);
    view_document_draw(doc.get(), window, 5, 10);
    EXPECT_EQ(row_text(14), "line 102");
    ViewStatus status = view_document_status(doc.get());
    EXPECT_EQ(status.size, text.size() + 18);
    EXPECT_EQ(status.percent, 100);
}

} // namespace
