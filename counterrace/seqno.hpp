// The text of the counter file "seqno": how counterrace reads the number out
// of the bytes at its start, and how it writes the next one back.
//
// The number is read the way sscanf reads "%d": white space skipped, one sign,
// base-10 digits (leading zeros do not mean octal) up to the first other byte.
// Only the first read_size bytes count, and the text ends at the first NUL.
// It is written as printf writes "%03d\n": 4 gives "004\n", -4 gives "-04\n".
#pragma once

#include <cstddef>
#include <string_view>

namespace counterrace {

constexpr std::size_t read_size = 100;            // bytes read from the file
constexpr std::size_t buff_size = read_size + 1;  // those bytes and a NUL

enum class found {
    number,        // value holds the number
    blank,         // nothing but white space, or nothing at all
    not_a_number,  // some other text before any digit (a sign alone, too)
    out_of_range,  // digits whose value does not fit in an int
};

struct parsed {
    found what;
    int value;  // the number when what is found::number, otherwise 0
};

// Reads the number at the start of bytes.  Bytes past read_size and past the
// first NUL are not looked at.
parsed parse(std::string_view bytes);

// Writes seqno as "%03d\n" and a terminating NUL into buff and returns the
// length of the text, the NUL not counted.
int format(int seqno, char (&buff)[buff_size]);

}  // namespace counterrace
