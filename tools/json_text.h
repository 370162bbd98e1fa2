// json_text: texts from a console log as JSON strings, and the UTF-8 test
// that decides which of their bytes stand as they are.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The length of the UTF-8 character that starts at s[i] (1 to 4), or 0 when
// the bytes there are no well-formed UTF-8 (a stray continuation byte, an
// overlong form, a surrogate, a character cut by the end of s).
size_t utf8_char_bytes(const std::string &s, size_t i);

// A JSON string in double quotes: the bytes of valid UTF-8 as they are,
// '"' and '\' escaped, controls as \u00XX, bytes that are no UTF-8 as
// U+FFFD.
std::string json_string(const std::string &s);

// A JSON array of the strings, each as json_string gives it.
std::string json_string_list(const std::vector<std::string> &items);
