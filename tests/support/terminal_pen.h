// The pen of a cell of the tests' own terminals (libvterm) as text. libvterm keeps neither
// dim nor invisible, so those terminals follow both through the SGR sequences they are fed
// and keep them in the cell's font number (1 dim, 2 invisible), which nothing else sets.
#pragma once

#include <cstdlib>
#include <string>
#include <vterm.h>

// The dim and invisible flags after an SGR with these parameters (the bytes between
// ESC [ and m), from the flags before it.
inline int terminal_pen_styles_after(int styles, const std::string& parameters) {
    size_t start = 0;
    int skip = 0; // arguments that belong to a colour given with semicolons
    while (start <= parameters.size()) {
        size_t end = parameters.find(';', start);
        if (end == std::string::npos)
            end = parameters.size();
        const std::string argument = parameters.substr(start, end - start);
        const int value = std::atoi(argument.c_str()); // "4:3" is 4; "" is 0
        start = end + 1;
        if (skip != 0) {
            skip = skip == -1 ? (value == 5 ? 1 : value == 2 ? 3 : 0) : skip - 1;
            continue;
        }
        if (value == 0)
            styles = 0;
        else if (value == 2)
            styles |= 1;
        else if (value == 22)
            styles &= ~1;
        else if (value == 8)
            styles |= 2;
        else if (value == 28)
            styles &= ~2;
        else if ((value == 38 || value == 48 || value == 58) &&
                 argument.find(':') == std::string::npos)
            skip = -1; // the next argument says how many follow
    }
    return styles;
}

// What puts the flags into libvterm's font number.
inline std::string terminal_pen_select(int styles) {
    return "\x1b[" + std::to_string(10 + styles) + "m";
}

// A cell's pen: "fg=F bg=B" (each default, idxN or rgbR,G,B), then bold, dim, italic,
// underlineN (1 single, 2 double, 3 curly), blink, reverse, invisible, strike, where set.
inline std::string terminal_pen_text(const VTermScreenCell& cell) {
    const auto colour = [](const VTermColor& c, bool is_default) {
        if (is_default)
            return std::string("default");
        if (VTERM_COLOR_IS_INDEXED(&c))
            return "idx" + std::to_string(c.indexed.idx);
        return "rgb" + std::to_string(c.rgb.red) + "," + std::to_string(c.rgb.green) + "," +
               std::to_string(c.rgb.blue);
    };
    std::string text = "fg=" + colour(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) +
                       " bg=" + colour(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    if (cell.attrs.bold)
        text += " bold";
    if (cell.attrs.font & 1)
        text += " dim";
    if (cell.attrs.italic)
        text += " italic";
    if (cell.attrs.underline)
        text += " underline" + std::to_string(cell.attrs.underline);
    if (cell.attrs.blink)
        text += " blink";
    if (cell.attrs.reverse)
        text += " reverse";
    if (cell.attrs.font & 2)
        text += " invisible";
    if (cell.attrs.strike)
        text += " strike";
    return text;
}
