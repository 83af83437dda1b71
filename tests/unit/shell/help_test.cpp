// The help text F1 shows: it fills the box at any width, loses nothing at any width, and
// names every setting qz.ini knows.
#include <gtest/gtest.h>

#include <string>

#include "shell/config.h"
#include "shell/help.h"
#include "textwin/text.h"

namespace {

// The characters of a text but its blanks, in order.
std::string without_blanks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ')
            out += c;
    }
    return out;
}

TEST(Help, FillsTheWidthOfItsBoxAndLosesNothing) {
    std::string all_words;
    for (const TextBoxParagraph& paragraph : help_paragraphs())
        all_words += without_blanks(paragraph.term + paragraph.text);
    size_t rows_before = 0;
    int widest_before = 0;
    // The box's text width on 16, 24, 48, 80, 120 and 210 columns.
    for (int width : {8, 16, 40, 70, 110, 200}) {
        SCOPED_TRACE(width);
        std::vector<std::string> lines = help_lines(width);
        std::string shown;
        int widest = 0;
        for (const std::string& line : lines) {
            EXPECT_LE(text_width(line), width) << line;
            widest = std::max(widest, text_width(line));
            shown += without_blanks(line);
        }
        EXPECT_EQ(shown, all_words);
        // A wider box takes fewer rows and wider ones, up to its edge.
        if (rows_before != 0) {
            EXPECT_LT(lines.size(), rows_before);
            EXPECT_GT(widest, widest_before);
        }
        EXPECT_GE(widest, std::min(width - 10, 90));
        rows_before = lines.size();
        widest_before = widest;
    }
}

TEST(Help, NamesEverySetting) {
    std::string all;
    for (const std::string& line : help_lines(70))
        all += line + "\n";
    // Each key the help names is one the settings file takes without a message.
    config_report = ConfigReport{};
    for (const char* key : {"viewer", "editor", "right", "hidden", "numlock", "help", "background",
                            "history", "mouse"}) {
        SCOPED_TRACE(key);
        EXPECT_NE(all.find(std::string("\n  ") + key + "="), std::string::npos);
        config_set_defaults();
        parse_config_line(std::string(key) + "=x");
        EXPECT_TRUE(config_report.messages.empty());
    }
    config_report = ConfigReport{};
    config_set_defaults();
}

} // namespace
