// The box-drawing and marker characters the program draws with, named once, as UTF-8
// texts for building rows and as characters for single cells.
#pragma once

namespace glyph {
constexpr const char* DOUBLE_TOP_LEFT = "\u2554";     // ╔
constexpr const char* DOUBLE_TOP_RIGHT = "\u2557";    // ╗
constexpr const char* DOUBLE_BOTTOM_LEFT = "\u255A";  // ╚
constexpr const char* DOUBLE_BOTTOM_RIGHT = "\u255D"; // ╝
constexpr const char* DOUBLE_HORIZONTAL = "\u2550";   // ═
constexpr const char* DOUBLE_VERTICAL = "\u2551";     // ║
constexpr const char* DOUBLE_DOWN_SINGLE = "\u2564";  // ╤
constexpr const char* SINGLE_HORIZONTAL = "\u2500";   // ─
constexpr const char* SINGLE_VERTICAL = "\u2502";     // │
constexpr const char* SINGLE_UP = "\u2534";           // ┴
constexpr const char* DOUBLE_RIGHT_SINGLE = "\u255F"; // ╟
constexpr const char* DOUBLE_LEFT_SINGLE = "\u2562";  // ╢
constexpr const char* RIGHT_POINTER = "\u25BA";       // ►
constexpr const char* LEFT_POINTER = "\u25C4";        // ◄
constexpr const char* LIGHT_SHADE = "\u2591";         // ░
constexpr const char* FULL_BLOCK = "\u2588";          // █
constexpr const char* RIGHT_ARROW = "\u2192";         // → (before the name of a link)
} // namespace glyph
