// Percent-encoding of byte strings (%XX for a byte), as the trash's info files, the file:
// URLs of the shell's reports and the journals of jobs write names.
#pragma once

#include <string>
#include <string_view>

// The value of a hexadecimal digit, or -1.
int percent_hex_value(char c);
// bytes with each byte that keep refuses written as %XX (upper-case digits).
std::string percent_encode(std::string_view bytes, bool (*keep)(unsigned char byte));
// Undoes percent_encode into *bytes; false, *bytes unchanged, where a % is not followed by
// two hexadecimal digits.
bool percent_decode(std::string_view text, std::string* bytes);
