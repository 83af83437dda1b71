// A framed box over most of the screen that shows lines of text, or paragraphs wrapped to
// its width, and scrolls through them.
#pragma once

#include <string>
#include <vector>

// Shows the lines under the title and waits: Up, Down, PgUp, PgDn, Home and End scroll;
// Esc, F1 or F10 closes the box, which leaves the screen as it was.
void show_text_box(const std::string& title, const std::vector<std::string>& lines);

// A paragraph of a text box: a term (a key, a setting) from column `indent`, its text from
// column `hang` on the term's last row (on the row after it where the term leaves no room)
// and on every row it wraps to. Without a term the text begins at `indent`; an empty
// paragraph is a blank row.
struct TextBoxParagraph {
    std::string term;
    std::string text;
    int indent = 0;
    int hang = 0;
};

// The paragraphs as rows of at most `width` cells, their words wrapped at blanks (a word
// wider than a row is cut). Where the text beside a term would have fewer than
// TEXT_BOX_MIN_BESIDE cells, it goes under the term, a little indented.
std::vector<std::string> text_box_wrap(const std::vector<TextBoxParagraph>& paragraphs, int width);
constexpr int TEXT_BOX_MIN_BESIDE = 24;
// As show_text_box, the paragraphs wrapped to the box's width, and wrapped again when the
// screen changes size.
void show_text_box_wrapped(const std::string& title,
                           const std::vector<TextBoxParagraph>& paragraphs);

// The first line shown after a key, for a box of page_rows text rows over count lines
// that showed first before; 0 for a key that does not scroll. close is set for a key
// that closes the box. The key is read_key's character code and scan code.
int text_box_scroll(int first, int count, int page_rows, int ch, int scan, bool* close);
