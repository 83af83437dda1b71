// The key decoder against what the terminals send: one line per key form, then the
// other events, sequences arriving in pieces, and the decisions taken when no more
// bytes are coming.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/key_decode.h"

using namespace std::string_view_literals;

namespace {

// Runs byte strings through key_decode and checks the status, the event and the number of bytes
// taken. Tables pair the bytes with what is expected; KEY_CASES and MOUSE_CASES are decoded whole
// and then again cut at each length, which shows that a sequence waits until it is complete. The
// tests go through decode, which fills in the options, and use shown to make the bytes readable in
// a failure message. Two more tests cover key_decode_console_ctrl and key_decode_after_escape,
// which change a character and scan code pair that is already decoded.
struct KeyCase {
    // A view may hold a NUL: the row written "\0"sv has length 1, where a plain literal would turn
    // into an empty view.
    std::string_view bytes;
    // 0 for a key that has only a scan code. Above ASCII it is the low byte of the code point with
    // the top bit set, read as signed: U+00E9 gives 0xE9, which is -23, and U+4E2D ends in 0x2D,
    // which becomes 0xAD, which is -83.
    int ch;
    // Tells keys with the same character apart: '+' is 0x4E from the keypad and 0x0D from the main
    // block. It is 0 for characters above ASCII.
    int scan;
    // The same bytes can be another key on the Linux console: ESC O S is F4 (0x3E) elsewhere and
    // the keypad minus (0x4A) there, so the decoder has to be told.
    bool linux_console = false;
};

// Has to stay constexpr: inside a row's braces it becomes the bool linux_console, and an int that
// is not a constant would be a narrowing error.
constexpr int LINUX = 1;

// Every form a key arrives in, by the terminals' tables: xterm, VTE, kitty, the Linux
// console, urxvt, tmux, screen, libvterm; normal and application cursor modes.
const KeyCase KEY_CASES[] = {
    // Cursor keys, both cursor modes.
    {"\033[A", 0, 0x48},
    {"\033OA", 0, 0x48},
    {"\033[B", 0, 0x50},
    {"\033OB", 0, 0x50},
    {"\033[D", 0, 0x4B},
    {"\033OD", 0, 0x4B},
    {"\033[C", 0, 0x4D},
    {"\033OC", 0, 0x4D},
    // Home and End in all their forms.
    {"\033[H", 0, 0x47},
    {"\033OH", 0, 0x47},
    {"\033[1~", 0, 0x47},
    {"\033[7~", 0, 0x47},
    {"\033[F", 0, 0x4F},
    {"\033OF", 0, 0x4F},
    {"\033[4~", 0, 0x4F},
    {"\033[8~", 0, 0x4F},
    // The editing block.
    {"\033[5~", 0, 0x49},
    {"\033[6~", 0, 0x51},
    {"\033[2~", 0, 0x52},
    {"\033[3~", 0, 0x53},
    // F1 to F12: SS3, urxvt's CSI n~, the Linux console's CSI [ x, kitty's CSI P.
    {"\033OP", 0, 0x3B},
    {"\033[11~", 0, 0x3B},
    {"\033[[A", 0, 0x3B},
    {"\033[P", 0, 0x3B},
    {"\033OQ", 0, 0x3C},
    {"\033[12~", 0, 0x3C},
    {"\033[[B", 0, 0x3C},
    {"\033OR", 0, 0x3D},
    {"\033[13~", 0, 0x3D},
    {"\033[[C", 0, 0x3D},
    {"\033OS", 0, 0x3E},
    {"\033[14~", 0, 0x3E},
    {"\033[[D", 0, 0x3E},
    {"\033[15~", 0, 0x3F},
    {"\033[[E", 0, 0x3F},
    {"\033[17~", 0, 0x40},
    {"\033[18~", 0, 0x41},
    {"\033[19~", 0, 0x42},
    {"\033[20~", 0, 0x43},
    {"\033[21~", 0, 0x44},
    {"\033[23~", 0, 0x85},
    {"\033[24~", 0, 0x86},
    // Alt-F1, Alt-F2: xterm form, urxvt's Esc prefix, Esc then F1 on the console.
    {"\033[1;3P", 0, 0x68},
    {"\033\033[11~", 0, 0x68},
    {"\033\033OP", 0, 0x68},
    {"\033\033[[A", 0, 0x68, LINUX},
    {"\033[1;3Q", 0, 0x69},
    // Alt-F7: xterm form, urxvt's Esc prefix.
    {"\033[18;3~", 0, 0x6E},
    {"\033\033[18~", 0, 0x6E},
    {"\033\033[12~", 0, 0x69},
    {"\033\033OQ", 0, 0x69},
    // Shift and Ctrl with F1.
    {"\033[1;2P", 0, 0x54},
    {"\033O2P", 0, 0x54},
    {"\033[25~", 0, 0x54, LINUX},
    {"\033[25~", 0, 0x56}, // urxvt: F13 is Shift-F3
    {"\033[1;5P", 0, 0x5E},
    {"\033[11^", 0, 0x5E},
    {"\033[1;7P", 0, 0x68}, // Ctrl-Alt: Alt wins as on the PC
    // Modified editing keys: xterm CSI n;m~ and urxvt CSI n^, CSI n$.
    {"\033[5;5~", 0, 0x84},
    {"\033[5^", 0, 0x84},
    {"\033[6;5~", 0, 0x76},
    {"\033[6^", 0, 0x76},
    {"\033[1;5H", 0, 0x77},
    {"\033[7^", 0, 0x77},
    {"\033[1;5F", 0, 0x75},
    {"\033[8^", 0, 0x75},
    {"\033[3;5~", 0, 0x93},
    {"\033[2;3~", 0, 0xA2},
    {"\033[7$", 0, 0x47},
    {"\033[2$", 0, 0x52},
    {"\033[15;2~", 0, 0x58},
    {"\033[21;5~", 0, 0x67},
    {"\033[24;3~", 0, 0x8C},
    // Modified arrows: xterm CSI 1;m X, urxvt CSI a-d and SS3 a-d.
    {"\033[1;2A", 0, 0x48},
    {"\033[a", 0, 0x48},
    {"\033[1;5D", 0, 0x73},
    {"\033Od", 0, 0x73},
    {"\033Oa", 0, 0x8D},
    {"\033[1;5A", 0, 0x8D},
    {"\033[1;3A", 0, 0x98},
    {"\033[1;5C", 0, 0x74},
    {"\033[E", 0, 0x4C},
    {"\033[G", 0, 0x4C},
    // Enter and its modified forms.
    {"\r", 13, 0x1C},
    {"\033\r", 0, 0x1C},
    {"\033[13;3u", 0, 0x1C},
    {"\033[13;5u", 10, 0x1C},
    {"\033[27;5;13~", 10, 0x1C},
    {"\033[13;2u", 13, 0x1C},
    {"\033[27;2;13~", 13, 0x1C},
    // Ctrl-J is a bare line feed, also in kitty's and xterm's coded forms.
    {"\n", 10, 0x24},
    {"\033[106;5u", 10, 0x24},
    {"\033[27;5;106~", 10, 0x24},
    // Alt with letters and digits: Esc prefix and coded forms; never 8-bit meta.
    {"\033a", 0, 0x1E},
    {"\033A", 0, 0x1E},
    {"\033z", 0, 0x2C},
    {"\033[97;3u", 0, 0x1E},
    {"\033[27;3;97~", 0, 0x1E},
    {"\xC3\xA1", -31, 0},
    {"\0331", 0, 0x78},
    {"\0339", 0, 0x80},
    {"\0330", 0, 0x81},
    {"\033-", 0, 0x82},
    {"\033=", 0, 0x83},
    {"\033!", 0, 0x78},
    {"\xC2\xB1", -79, 0},
    // Keypad + and -: application mode, the console's forms, kitty's codes.
    {"\033Ok", '+', 0x4E},
    {"\033Ol", '+', 0x4E, LINUX},
    {"\033[57413u", '+', 0x4E},
    {"\033[57413;129u", '+', 0x4E},
    {"\033Om", '-', 0x4A},
    {"\033OS", '-', 0x4A, LINUX},
    {"\033[57412u", '-', 0x4A},
    {"\033O5k", 0, 0x90},
    {"+", '+', 0x0D},
    {"-", '-', 0x0C},
    // Other keypad keys in application mode.
    {"\033Oj", '*', 0x37},
    {"\033OR", '*', 0x37, LINUX},
    {"\033Oo", '/', 0xE0},
    {"\033OQ", '/', 0xE0, LINUX},
    {"\033OM", 13, 0xE0},
    {"\033[57414u", 13, 0xE0},
    {"\033Ox", '8', 0x48},
    {"\033Op", '0', 0x52},
    {"\033Oq", '1', 0x4F},
    {"\033Oy", '9', 0x49},
    {"\033On", '.', 0x53},
    {"\033[57399u", '0', 0x52},
    {"\033[57409u", '.', 0x53},
    // Esc, Tab, Backspace and the control characters.
    {"\033[27u", 27, 0x01},
    {"\t", 9, 0x0F},
    {"\033[Z", 0, 0x0F},
    {"\033\t", 0, 0x0F},
    {"\033[9;2u", 0, 0x0F},
    {"\x7f", 8, 0x0E},
    {"\x08", 8, 0x0E},
    {"\033[127;5u", 0x7F, 0x0E},
    {"\033\x7f", 0, 0x0E},
    {"\x05", 5, 0x12},
    {"\033[101;5u", 5, 0x12},
    {"\033[27;5;101~", 5, 0x12},
    {"\033\x05", 0, 0x12},     // Esc with Ctrl-E: Alt-E
    {"\033[57419u", 0, 0x48},  // kitty: keypad 8 without Num Lock
    {"\033[32;5u", ' ', 0x39}, // kitty: Ctrl-Space
    {"\x18", 0x18, 0x2D},
    {"\x0c", 0x0C, 0x26},
    {"\x0f", 0x0F, 0x18},
    {"\x12", 0x12, 0x13},
    {"\x1c", 0x1C, 0x2B},
    {"\x01", 1, 0x1E},
    {"\x1a", 0x1A, 0x2C},
    {"\0"sv, ' ', 0x39},
    // Printable ASCII with its PC scan code.
    {"a", 'a', 0x1E},
    {"Z", 'Z', 0x2C},
    {"1", '1', 0x02},
    {"0", '0', 0x0B},
    {" ", ' ', 0x39},
    {"~", '~', 0x29},
    {"\\", '\\', 0x2B},
    {"?", '?', 0x35},
    {"\033[97;2u", 'A', 0x1E},
    {"\033[49;2u", '!', 0x02},
    // Characters above ASCII are one key each and never printable.
    {"\xC3\xA9", -23, 0},
    {"\xC2\x84", -124, 0},
    {"\xE4\xB8\xAD", -83, 0},
    {"\xF0\x9F\x98\x80", -128, 0},
    {"\xC2\x9B", -101, 0},
};

// With no_more false, bytes that only begin a sequence give KEY_DECODE_NEED_MORE; with true the
// decoder has to decide on what is there. Options not set here keep their defaults.
KeyDecodeStatus decode(std::string_view bytes, bool linux_console, bool no_more, KeyEvent* event,
                       size_t* consumed) {
    KeyDecodeOptions options;
    options.linux_console = linux_console;
    options.no_more_bytes = no_more;
    return key_decode(bytes.data(), bytes.size(), options, event, consumed);
}

std::string shown(std::string_view bytes) {
    std::string text;
    // Taken as unsigned because a signed char would turn 0xC3 into -61 in the text.
    for (unsigned char c : bytes) {
        if (c == 0x1B)
            text += "\\E";
        else if (c < 0x20 || c >= 0x7F)
            text += "\\x" + std::to_string(c);
        else
            text += static_cast<char>(c);
    }
    return text;
}

TEST(KeyDecode, EveryFormOfEveryKey) {
    for (const KeyCase& c : KEY_CASES) {
        KeyEvent event;
        size_t consumed = 0;
        // no_more is false, so a complete key has to match at once, without waiting for a byte
        // that may not come.
        KeyDecodeStatus status = decode(c.bytes, c.linux_console, false, &event, &consumed);
        SCOPED_TRACE(shown(c.bytes) + (c.linux_console ? " (linux)" : ""));
        // Ends the test on a mismatch, since the fields of the event mean something only after a
        // match.
        ASSERT_EQ(status, KEY_DECODE_MATCHED);
        EXPECT_EQ(event.type, KEY_EVENT_KEY);
        EXPECT_EQ(consumed, c.bytes.size());
        EXPECT_EQ(event.ch, c.ch);
        EXPECT_EQ(event.scan, c.scan);
    }
}

TEST(KeyDecode, SequencesArrivingInPiecesWaitThenMatch) {
    for (const KeyCase& c : KEY_CASES) {
        // A single byte has no shorter piece to try, and only ESC or a UTF-8 lead byte opens a
        // sequence that can wait. The cast matters where char is signed: 0xC3 would be negative,
        // count as below 0x80, and the characters above ASCII would be skipped.
        if (c.bytes.size() < 2 ||
            (c.bytes[0] != '\033' && static_cast<unsigned char>(c.bytes[0]) < 0x80))
            continue;
        // The full length is left out, as that would match: the six bytes of ESC ESC [ 1 1 ~ are
        // cut at 1 to 5.
        for (size_t cut = 1; cut < c.bytes.size(); cut++) {
            KeyEvent event;
            // Starts at 99 so that the 0 expected below must have been written by the decoder.
            size_t consumed = 99;
            SCOPED_TRACE(shown(c.bytes) + " cut at " + std::to_string(cut));
            EXPECT_EQ(decode(c.bytes.substr(0, cut), c.linux_console, false, &event, &consumed),
                      KEY_DECODE_NEED_MORE);
            EXPECT_EQ(consumed, 0u);
        }
    }
}

TEST(KeyDecode, KeyFollowedByMoreInputTakesOnlyItsBytes) {
    struct Case {
        std::string_view bytes;
        size_t consumed;
    };
    // The last two rows show where a broken console sequence ends. In ESC [ [ ESC [ A the second
    // ESC starts a new key, so only 3 bytes go and the arrow stays whole; in ESC [ [ Z q the
    // unknown Z belongs to the sequence, so 4 bytes go and q is left.
    const Case cases[] = {
        {"\033[A\033[B", 3},       {"\033OPx", 3},      {"ab", 1},
        {"\033[5;5~\033", 6},      {"\033ab", 2},       {"\xC3\xA9z", 2},
        {"\033\033[11~\033[A", 6}, {"\033[[\033[A", 3}, {"\033[[Zq", 4},
    };
    for (const Case& c : cases) {
        KeyEvent event;
        size_t consumed = 0;
        SCOPED_TRACE(shown(c.bytes));
        // The event's type is not compared, because ESC [ [ Z matches as an ignored event and not
        // as a key.
        EXPECT_EQ(decode(c.bytes, false, false, &event, &consumed), KEY_DECODE_MATCHED);
        EXPECT_EQ(consumed, c.consumed);
    }
}

// Input that matches but types nothing. It has to be taken whole, or its remaining bytes would
// show up as typed characters.
struct EventCase {
    std::string_view bytes;
    KeyEventType type;
    // KEY_REPLY_NONE for paste markers and ignored sequences.
    KeyReplyType reply;
    int value;
    int state = 0;
};

TEST(KeyDecode, PasteMarkersRepliesAndUnknownSequences) {
    // The ignored rows keep near misses from turning into keys. A modifier number is one more than
    // its bits, so 9 in ESC [ 1 ; 9 A means bit 8, Super, which has no PC form. The 3 after the
    // colon in 97;3:3u marks a release. 99999999999 does not fit in 32 bits and must not wrap
    // round to the number of a known key.
    const EventCase cases[] = {
        {"\033[200~", KEY_EVENT_PASTE_BEGIN, KEY_REPLY_NONE, 0},
        {"\033[201~", KEY_EVENT_PASTE_END, KEY_REPLY_NONE, 0},
        {"\033[?0u", KEY_EVENT_REPLY, KEY_REPLY_KITTY_FLAGS, 0},
        {"\033[?1u", KEY_EVENT_REPLY, KEY_REPLY_KITTY_FLAGS, 1},
        {"\033[?64;1;2;6;9;15;16;17;18;21;22;28c", KEY_EVENT_REPLY, KEY_REPLY_DEVICE_ATTRIBUTES,
         64},
        {"\033[?62;c", KEY_EVENT_REPLY, KEY_REPLY_DEVICE_ATTRIBUTES, 62},
        {"\033[?6c", KEY_EVENT_REPLY, KEY_REPLY_DEVICE_ATTRIBUTES, 6},
        {"\033[>4;0m", KEY_EVENT_REPLY, KEY_REPLY_MODIFY_KEYS, 4, 0},
        {"\033[>4;2m", KEY_EVENT_REPLY, KEY_REPLY_MODIFY_KEYS, 4, 2},
        {"\033[>4m", KEY_EVENT_REPLY, KEY_REPLY_MODIFY_KEYS, 4, 0},
        {"\033[>1;95;0c", KEY_EVENT_REPLY, KEY_REPLY_OTHER, 0},
        {"\033[?1036;2$y", KEY_EVENT_REPLY, KEY_REPLY_PRIVATE_MODE, 1036, 2},
        {"\033[?2004;1$y", KEY_EVENT_REPLY, KEY_REPLY_PRIVATE_MODE, 2004, 1},
        {"\033[?66;0$y", KEY_EVENT_REPLY, KEY_REPLY_PRIVATE_MODE, 66, 0},
        {"\033[1;2$y", KEY_EVENT_REPLY, KEY_REPLY_OTHER, 0}, // an ANSI mode's report
        {"\033[12;40R", KEY_EVENT_REPLY, KEY_REPLY_OTHER, 0},
        {"\033P1$r4 q\033\\", KEY_EVENT_REPLY, KEY_REPLY_OTHER, 0},
        {"\033]11;rgb:0000/0000/0000\007", KEY_EVENT_REPLY, KEY_REPLY_OTHER, 0},
        {"\033_Gi=1;OK\033\\", KEY_EVENT_REPLY, KEY_REPLY_OTHER, 0},
        {"\033[99~", KEY_EVENT_IGNORED, KEY_REPLY_NONE, 0},
        {"\033[1;5Y", KEY_EVENT_IGNORED, KEY_REPLY_NONE, 0},
        {"\033[I", KEY_EVENT_IGNORED, KEY_REPLY_NONE, 0},
        {"\033Oz", KEY_EVENT_IGNORED, KEY_REPLY_NONE, 0},
        {"\033[[Z", KEY_EVENT_IGNORED, KEY_REPLY_NONE, 0},
        {"\033[57441u", KEY_EVENT_IGNORED, KEY_REPLY_NONE, 0},  // kitty: left Shift
        {"\033[1;9A", KEY_EVENT_IGNORED, KEY_REPLY_NONE, 0},    // Super-Up
        {"\033[97;3:3u", KEY_EVENT_IGNORED, KEY_REPLY_NONE, 0}, // a key release
        {"\033[49;5u", KEY_EVENT_IGNORED, KEY_REPLY_NONE, 0},   // Ctrl-1: no PC key
        {"\033\033[99~", KEY_EVENT_IGNORED, KEY_REPLY_NONE, 0},
        {"\033\xC3\xA9", KEY_EVENT_IGNORED, KEY_REPLY_NONE, 0},
        {"\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18X", KEY_EVENT_IGNORED, KEY_REPLY_NONE,
         0},
        {"\033[99999999999~", KEY_EVENT_IGNORED, KEY_REPLY_NONE, 0},
    };
    for (const EventCase& c : cases) {
        KeyEvent event;
        size_t consumed = 0;
        SCOPED_TRACE(shown(c.bytes));
        ASSERT_EQ(decode(c.bytes, false, false, &event, &consumed), KEY_DECODE_MATCHED);
        EXPECT_EQ(consumed, c.bytes.size()) << "consumed whole";
        EXPECT_EQ(event.type, c.type);
        EXPECT_EQ(event.reply, c.reply);
        // The numbers are compared for these three kinds of reply. ESC [ ? 1036 ; 2 $ y gives
        // value 1036 and state 2; ESC [ > 4 m has no second number, so its state is 0.
        if (c.reply == KEY_REPLY_KITTY_FLAGS || c.reply == KEY_REPLY_PRIVATE_MODE ||
            c.reply == KEY_REPLY_MODIFY_KEYS) {
            EXPECT_EQ(event.reply_value, c.value);
            EXPECT_EQ(event.reply_state, c.state);
        }
    }
}

// ESC ESC [ 11 ~ is Alt-F1, but before a reply or a paste marker the first ESC is a key of its
// own. Only 1 byte is taken, so the next call finds the reply or marker starting at its own ESC.
// Taking both together would lose the typed Esc or the terminal's message.
TEST(KeyDecode, EscBeforeAReplyOrAPasteStaysAnEsc) {
    for (std::string_view bytes : {"\033\033[?0u"sv, "\033\033[200~"sv}) {
        KeyEvent event;
        size_t consumed = 0;
        ASSERT_EQ(decode(bytes, false, false, &event, &consumed), KEY_DECODE_MATCHED);
        EXPECT_EQ(consumed, 1u);
        EXPECT_EQ(event.ch, 27);
        EXPECT_EQ(event.scan, 0x01);
    }
}

// What a beginning without an end turns into once no more bytes are coming.
struct FinalCase {
    std::string_view bytes;
    KeyDecodeStatus status;
    KeyEventType type;
    int ch;
    int scan;
    size_t consumed;
};

TEST(KeyDecode, NoMoreBytesDecidesWhatIsThere) {
    // Two bytes such as ESC [ or ESC O are then Alt with that character. ESC P 1 $ r also becomes
    // Alt-P with 2 bytes taken, which leaves 1$r for the next call. ESC [ 1 ; already holds a
    // parameter and is dropped whole, all 4 bytes. Half a UTF-8 character is no match, and its
    // bytes are skipped together.
    const FinalCase cases[] = {
        {"\033", KEY_DECODE_MATCHED, KEY_EVENT_KEY, 27, 0x01, 1},
        {"\033\033", KEY_DECODE_MATCHED, KEY_EVENT_KEY, 0, 0x01, 2},
        {"\033[", KEY_DECODE_MATCHED, KEY_EVENT_KEY, 0, 0x1A, 2},
        {"\033O", KEY_DECODE_MATCHED, KEY_EVENT_KEY, 0, 0x18, 2},
        {"\033P", KEY_DECODE_MATCHED, KEY_EVENT_KEY, 0, 0x19, 2},
        {"\033]", KEY_DECODE_MATCHED, KEY_EVENT_KEY, 0, 0x1B, 2},
        {"\033P1$r", KEY_DECODE_MATCHED, KEY_EVENT_KEY, 0, 0x19, 2},
        {"\033[1;", KEY_DECODE_MATCHED, KEY_EVENT_IGNORED, 0, 0, 4},
        {"\033[[", KEY_DECODE_MATCHED, KEY_EVENT_IGNORED, 0, 0, 3},
        {"\xC3", KEY_DECODE_NO_MATCH, KEY_EVENT_IGNORED, 0, 0, 1},
        {"\xE4\xB8", KEY_DECODE_NO_MATCH, KEY_EVENT_IGNORED, 0, 0, 2},
    };
    for (const FinalCase& c : cases) {
        KeyEvent event;
        size_t consumed = 0;
        SCOPED_TRACE(shown(c.bytes));
        // The same bytes first have to wait while more may come, so the second result is due to
        // no_more alone.
        EXPECT_EQ(decode(c.bytes, false, false, &event, &consumed), KEY_DECODE_NEED_MORE);
        ASSERT_EQ(decode(c.bytes, false, true, &event, &consumed), c.status);
        EXPECT_EQ(consumed, c.consumed);
        // Without a match there is no event to compare, only the bytes to skip.
        if (c.status == KEY_DECODE_MATCHED) {
            EXPECT_EQ(event.type, c.type);
            EXPECT_EQ(event.ch, c.ch);
            EXPECT_EQ(event.scan, c.scan);
        }
    }
}

TEST(KeyDecode, BytesThatAreNoKey) {
    const std::string_view cases[] = {"\x80",  "\xBF",         "\xC0\x80",    "\xFF",
                                      "\xC3(", "\xED\xA0\x80", "\xE0\x80\x80"};
    // Read by the same index as cases, so a new case needs its length at the same place. In \xC3(
    // only the lead byte is skipped and the bracket is still read as a key. The surrogate
    // \xED\xA0\x80 and the overlong \xE0\x80\x80 have the shape of a three-byte character and go
    // as one.
    const size_t lengths[] = {1, 1, 1, 1, 1, 3, 3};
    for (size_t i = 0; i < std::size(cases); i++) {
        KeyEvent event;
        size_t consumed = 0;
        SCOPED_TRACE(shown(cases[i]));
        EXPECT_EQ(decode(cases[i], false, false, &event, &consumed), KEY_DECODE_NO_MATCH);
        EXPECT_EQ(consumed, lengths[i]);
    }
}

TEST(KeyDecode, OverlongSequenceIsDroppedNotKeptForever) {
    // Digits without a final byte look like the start of a longer sequence, which would otherwise
    // wait for more. Past KEY_DECODE_MAX_SEQUENCE the decoder gives up and reports an ignored
    // event.
    std::string bytes = "\033[" + std::string(KEY_DECODE_MAX_SEQUENCE + 10, '1');
    KeyEvent event;
    size_t consumed = 0;
    ASSERT_EQ(decode(bytes, false, false, &event, &consumed), KEY_DECODE_MATCHED);
    EXPECT_EQ(event.type, KEY_EVENT_IGNORED);
    // A match that took 0 bytes would leave the caller with the same buffer again and again. How
    // many bytes go is left open, within the buffer.
    EXPECT_GT(consumed, 0u);
    EXPECT_LE(consumed, bytes.size());

    // The same limit for a string report whose terminator never arrives.
    std::string report = "\033]" + std::string(KEY_DECODE_MAX_SEQUENCE + 10, 'x');
    ASSERT_EQ(decode(report, false, false, &event, &consumed), KEY_DECODE_MATCHED);
    EXPECT_EQ(event.type, KEY_EVENT_IGNORED);
    EXPECT_GT(consumed, 0u);
}

TEST(KeyDecode, EmptyBufferNeedsMore) {
    KeyEvent event;
    // Not 0 at the start, so the check below sees the decoder write it.
    size_t consumed = 5;
    EXPECT_EQ(decode("", false, false, &event, &consumed), KEY_DECODE_NEED_MORE);
    EXPECT_EQ(consumed, 0u);
}

// key_decode_console_ctrl turns a plain key into its Ctrl form in place and tells whether it did.
// The results are the codes the Ctrl sequences decode to: Page Up 0x49 becomes 0x84, as for ESC [
// 5 ; 5 ~.
TEST(KeyDecode, ConsoleCtrlVariants) {
    struct Case {
        int ch, scan;
        bool changed;
        int ctrl_ch, ctrl_scan;
    };
    // Enter changes by its character, from 13 to 10, and keeps its scan code. The keypad's Enter
    // (0xE0), the Up arrow and letters come back as they were, with false.
    const Case cases[] = {
        {13, 0x1C, true, 10, 0x1C},  {0, 0x49, true, 0, 0x84},      {0, 0x51, true, 0, 0x76},
        {0, 0x47, true, 0, 0x77},    {0, 0x4F, true, 0, 0x75},      {0, 0x48, false, 0, 0x48},
        {13, 0xE0, false, 13, 0xE0}, {'a', 0x1E, false, 'a', 0x1E},
    };
    for (const Case& c : cases) {
        // Copies, because the function writes through the pointers and the table is const.
        int ch = c.ch;
        int scan = c.scan;
        EXPECT_EQ(key_decode_console_ctrl(&ch, &scan), c.changed) << c.ch << "/" << c.scan;
        EXPECT_EQ(ch, c.ctrl_ch);
        EXPECT_EQ(scan, c.ctrl_scan);
    }
}

TEST(KeyDecode, FunctionKeyWithinASecondAfterEscIsAltFunctionKey) {
    struct Case {
        const char* what;
        // Times in milliseconds; only their difference counts in these rows.
        long long escape_ms, key_ms;
        int ch, scan;
        bool changed;
        int out_scan;
    };
    // The limit is inclusive: 6000 - 5000 = 1000 still makes F1 (0x3B) into Alt-F1 (0x68), 1001
    // does not. A key time before that of the Esc, 4990 against 5000, counts as within the second.
    // F1, F2 and F7 are changed, F3 and F10 are not, and neither is a key that already has a
    // modifier. With the character ';' the scan code 0x3B is left alone too.
    const Case cases[] = {
        {"F1 a moment later", 5000, 5300, 0, 0x3B, true, 0x68},
        {"F2 a moment later", 5000, 5300, 0, 0x3C, true, 0x69},
        {"F1 read with the Esc", 5000, 4990, 0, 0x3B, true, 0x68},
        {"F1 at the second", 5000, 6000, 0, 0x3B, true, 0x68},
        {"F1 past the second", 5000, 6001, 0, 0x3B, false, 0x3B},
        {"F2 long after", 5000, 65000, 0, 0x3C, false, 0x3C},
        {"F7 a moment later", 5000, 5300, 0, 0x41, true, 0x6E},
        {"F7 past the second", 5000, 6001, 0, 0x41, false, 0x41},
        {"F3 stays", 5000, 5100, 0, 0x3D, false, 0x3D},
        {"F10 stays", 5000, 5100, 0, 0x44, false, 0x44},
        {"Shift-F1 stays", 5000, 5100, 0, 0x54, false, 0x54},
        {"Alt-F1 stays", 5000, 5100, 0, 0x68, false, 0x68},
        {"a character stays", 5000, 5100, ';', 0x3B, false, 0x3B},
    };
    for (const Case& c : cases) {
        int ch = c.ch;
        int scan = c.scan;
        EXPECT_EQ(key_decode_after_escape(c.escape_ms, c.key_ms, &ch, &scan), c.changed) << c.what;
        // The character is the same either way, since a function key has 0 with Alt and without.
        EXPECT_EQ(ch, c.ch) << c.what;
        EXPECT_EQ(scan, c.out_scan) << c.what;
    }
}

// In an SGR report the first number holds the button and flags together: 81 is 64 + 16 + 1, the
// wheel turned down with Ctrl, and 35 is 32 + 3, motion with no button held.
struct MouseCase {
    std::string_view bytes;
    MouseAction action;
    MouseButton button;
    // Counted from 0, one less than in the report: 80;25 gives 79 and 24. A 0 in either place
    // makes both -1.
    int x, y; // -1: no cell
    int mods;
};

// The bits of the event, not those of the report, where Shift, Alt and Ctrl are 4, 8 and 16.
constexpr int SHIFT = 1; // KEY_MOD_SHIFT
constexpr int ALT = 2;   // KEY_MOD_ALT
constexpr int CTRL = 4;  // KEY_MOD_CTRL

// Mouse reports in the SGR form (CSI < b;x;y M, m for a release) and the X10 form
// (CSI M and three bytes offset by 32), cells counted from 1 in both.
const MouseCase MOUSE_CASES[] = {
    {"\033[<0;1;1M", MOUSE_PRESS, MOUSE_BUTTON_LEFT, 0, 0, 0},
    {"\033[<0;80;25m", MOUSE_RELEASE, MOUSE_BUTTON_LEFT, 79, 24, 0},
    {"\033[<1;3;4M", MOUSE_PRESS, MOUSE_BUTTON_MIDDLE, 2, 3, 0},
    {"\033[<2;10;5M", MOUSE_PRESS, MOUSE_BUTTON_RIGHT, 9, 4, 0},
    {"\033[<2;10;5m", MOUSE_RELEASE, MOUSE_BUTTON_RIGHT, 9, 4, 0},
    {"\033[<64;5;6M", MOUSE_PRESS, MOUSE_WHEEL_UP, 4, 5, 0},
    {"\033[<65;5;6M", MOUSE_PRESS, MOUSE_WHEEL_DOWN, 4, 5, 0},
    {"\033[<66;5;6M", MOUSE_PRESS, MOUSE_BUTTON_OTHER, 4, 5, 0},
    {"\033[<128;1;1M", MOUSE_PRESS, MOUSE_BUTTON_OTHER, 0, 0, 0},
    {"\033[<4;2;2M", MOUSE_PRESS, MOUSE_BUTTON_LEFT, 1, 1, SHIFT},
    {"\033[<8;2;2M", MOUSE_PRESS, MOUSE_BUTTON_LEFT, 1, 1, ALT},
    {"\033[<16;2;2M", MOUSE_PRESS, MOUSE_BUTTON_LEFT, 1, 1, CTRL},
    {"\033[<81;2;2M", MOUSE_PRESS, MOUSE_WHEEL_DOWN, 1, 1, CTRL},
    {"\033[<32;7;8M", MOUSE_MOTION, MOUSE_BUTTON_LEFT, 6, 7, 0},
    {"\033[<35;7;8M", MOUSE_MOTION, MOUSE_BUTTON_NONE, 6, 7, 0},
    {"\033[<0;300;120M", MOUSE_PRESS, MOUSE_BUTTON_LEFT, 299, 119, 0},
    {"\033[<0;0;5M", MOUSE_PRESS, MOUSE_BUTTON_LEFT, -1, -1, 0},
    {"\033[<0;5;0M", MOUSE_PRESS, MOUSE_BUTTON_LEFT, -1, -1, 0},
    {"\033[M !!", MOUSE_PRESS, MOUSE_BUTTON_LEFT, 0, 0, 0},
    {"\033[M!!!", MOUSE_PRESS, MOUSE_BUTTON_MIDDLE, 0, 0, 0},
    {"\033[M\"+&", MOUSE_PRESS, MOUSE_BUTTON_RIGHT, 10, 5, 0},
    {"\033[M#+&", MOUSE_RELEASE, MOUSE_BUTTON_NONE, 10, 5, 0},
    {"\033[M`!!", MOUSE_PRESS, MOUSE_WHEEL_UP, 0, 0, 0},
    {"\033[Ma!!", MOUSE_PRESS, MOUSE_WHEEL_DOWN, 0, 0, 0},
    {"\033[M$!!", MOUSE_PRESS, MOUSE_BUTTON_LEFT, 0, 0, SHIFT},
    {"\033[M0!!", MOUSE_PRESS, MOUSE_BUTTON_LEFT, 0, 0, CTRL},
    {"\033[M@!!", MOUSE_MOTION, MOUSE_BUTTON_LEFT, 0, 0, 0},
    {"\033[M \x7F!", MOUSE_PRESS, MOUSE_BUTTON_LEFT, 94, 0, 0},
    {"\033[M \xFF\xFF", MOUSE_PRESS, MOUSE_BUTTON_LEFT, 222, 222, 0},
    {"\033[M  !", MOUSE_PRESS, MOUSE_BUTTON_LEFT, -1, -1, 0},
    {"\033[M !\0"sv, MOUSE_PRESS, MOUSE_BUTTON_LEFT, -1, -1, 0},
};

// The X10 form worked out: after ESC [ M the bytes " + & are 34, 43 and 38; less 32 they are 2, 11
// and 6, so the right button at x 10, y 5. The largest byte, 255, reaches cell 222. A release
// there carries 3 in place of a button, hence MOUSE_BUTTON_NONE, while the SGR form names the
// button that was let go.
TEST(KeyDecode, MouseReportsInBothForms) {
    for (const MouseCase& c : MOUSE_CASES) {
        KeyEvent event;
        size_t consumed = 0;
        SCOPED_TRACE(shown(c.bytes));
        ASSERT_EQ(decode(c.bytes, false, false, &event, &consumed), KEY_DECODE_MATCHED);
        EXPECT_EQ(consumed, c.bytes.size());
        // The mouse fields are looked at only once the type says that this is a mouse event.
        ASSERT_EQ(event.type, KEY_EVENT_MOUSE);
        EXPECT_EQ(event.mouse.action, c.action);
        EXPECT_EQ(event.mouse.button, c.button);
        EXPECT_EQ(event.mouse.x, c.x);
        EXPECT_EQ(event.mouse.y, c.y);
        EXPECT_EQ(event.mouse.mods, c.mods);
    }
}

// A report cut anywhere waits for the rest; where no more comes it is dropped whole, and a
// report followed by typing takes only its own bytes: none of it is ever a typed key.
TEST(KeyDecode, MouseReportsInPiecesNeverBecomeKeys) {
    for (const MouseCase& c : MOUSE_CASES) {
        for (size_t cut = 1; cut < c.bytes.size(); cut++) {
            const std::string_view piece = c.bytes.substr(0, cut);
            KeyEvent event;
            size_t consumed = 99;
            SCOPED_TRACE(shown(c.bytes) + " cut at " + std::to_string(cut));
            EXPECT_EQ(decode(piece, false, false, &event, &consumed), KEY_DECODE_NEED_MORE);
            EXPECT_EQ(consumed, 0u);
            // The third byte, < or M, is what tells a report from a key; ESC and ESC [ alone could
            // still become an arrow.
            EXPECT_EQ(key_decode_mouse_begun(piece.data(), piece.size()), cut >= 3);
            // Pieces this short are the Esc key or Alt-[ when no more comes, so the check for
            // dropping does not apply to them.
            if (cut < 3)
                continue;
            ASSERT_EQ(decode(piece, false, true, &event, &consumed), KEY_DECODE_MATCHED);
            EXPECT_EQ(event.type, KEY_EVENT_IGNORED);
            // All the bytes present go at once; any left behind would be read as typed digits or
            // letters.
            EXPECT_EQ(consumed, cut);
        }
        KeyEvent event;
        size_t consumed = 0;
        // Building the string from the view keeps the NUL that ends the last X10 row. The a
        // directly after the report shows that an X10 report takes exactly three bytes after its
        // M.
        const std::string followed = std::string(c.bytes) + "a\033[A";
        ASSERT_EQ(decode(followed, false, false, &event, &consumed), KEY_DECODE_MATCHED);
        EXPECT_EQ(event.type, KEY_EVENT_MOUSE);
        EXPECT_EQ(consumed, c.bytes.size());
    }
    // Finished and unfinished key sequences that begin like a report must not be held for one.
    for (std::string_view keys : {"\033[A"sv, "\033[1;5P"sv, "\033O"sv, "\033["sv})
        EXPECT_FALSE(key_decode_mouse_begun(keys.data(), keys.size())) << shown(keys);
}

} // namespace
