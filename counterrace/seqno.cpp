// Parse and format of the counter file's text.  The parse is written out by
// hand rather than left to sscanf: sscanf gives no defined result for a number
// that does not fit in an int, and cannot tell white space from other text.
#include "counterrace/seqno.hpp"

#include <cstdio>
#include <limits>

namespace counterrace {

namespace {

// The white space of the C locale, which is what sscanf skips.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

parsed parse(std::string_view bytes) {
    std::string_view text = bytes.substr(0, read_size);
    text = text.substr(0, text.find('\0'));  // no NUL: npos keeps it all

    std::size_t at = 0;
    while (at < text.size() && is_space(text[at]))
        ++at;
    if (at == text.size())
        return {found::blank, 0};

    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    if (at == text.size() || !is_digit(text[at]))
        return {found::not_a_number, 0};

    // The magnitude grows in a wider type and stops growing once it is past
    // the largest an int can hold, so no digit count can overflow it.
    constexpr long long lowest = std::numeric_limits<int>::min();
    constexpr long long highest = std::numeric_limits<int>::max();
    const long long limit = negative ? -lowest : highest;
    long long magnitude = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        if (magnitude <= limit)
            magnitude = magnitude * 10 + (text[at] - '0');
    }
    if (magnitude > limit)
        return {found::out_of_range, 0};
    return {found::number, static_cast<int>(negative ? -magnitude : magnitude)};
}

int format(int seqno, char (&buff)[buff_size]) {
    return std::snprintf(buff, buff_size, "%03d\n", seqno);
}

}  // namespace counterrace
