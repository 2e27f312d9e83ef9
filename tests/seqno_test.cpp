// Checks how counterrace reads the number out of the counter file's bytes and writes the next one.
#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "counterrace/seqno.hpp"

using counterrace::buff_size;
using counterrace::found;
using counterrace::parse;
using counterrace::read_size;

namespace {

using namespace std::string_literals;

// Drives parse and format through tables of cases, then checks them against each other. A parse
// case feeds raw bytes and compares both the kind of result and its value, with the kinds turned
// into words so that a failure can be read. A format case checks the text, the returned length and
// the end of what was written in the buffer. The round trip at the end passes format's output
// straight to parse, so the two must agree on sign, padding and line end.
const char* name_of(found f) {
    switch (f) {
    case found::number:
        return "number";
    case found::blank:
        return "blank";
    case found::not_a_number:
        return "not_a_number";
    case found::out_of_range:
        return "out_of_range";
    }
    return "?";
}

// The bytes shown with their line ends and NULs visible, for failure messages.
std::string shown(std::string_view bytes) {
    // Only line feed, NUL and tab are spelled out; other bytes, such as \v or \xa0, go into the
    // message as they are.
    std::string out;
    for (char c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\0')
            out += "\\0";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return '"' + out + '"';
}

struct parse_case {
    const char* name;
    // A std::string because some cases hold a NUL: "7\0"s "9\n" is four bytes, which a plain C
    // string would cut to one.
    std::string bytes;
    found what;
    int value;  // 0 unless what is found::number
};

// Must stay above parse_cases: objects in one source file are initialised in order of definition,
// and the table copies this string.
const std::string spaces_100(read_size, ' ');

// Literals are split after \0 and \xa0 because a digit that follows directly could join the
// escape: "\05" is one byte. The byte 100 cases sit on the edge of one read: 98 spaces and "1234"
// leave room for "12" only, and 99 spaces and "-5" leave a sign alone.
const parse_case parse_cases[] = {
    {"Zero", "0\n", found::number, 0},
    {"NineNineNine", "999\n", found::number, 999},
    {"LeadingZerosAreNotOctal", "008\n", found::number, 8},
    {"Negative", "-5\n", found::number, -5},
    {"MinusOne", "-1\n", found::number, -1},
    {"MinusZero", "-0\n", found::number, 0},
    {"PlusSign", "+7\n", found::number, 7},
    {"ManyLeadingZeros", "00041\n", found::number, 41},
    {"TailOfALongerOldNumber", "042\n1\n", found::number, 42},
    {"DigitsUpToTheFirstOtherByte", "12ab34\n", found::number, 12},
    {"NoLineEnd", "17", found::number, 17},
    {"LeadingBlanksAndLineEnds", "  \n\t\n 7\n", found::number, 7},
    {"EveryKindOfWhiteSpace", " \t\n\v\f\r12", found::number, 12},
    {"LastDigitAtByte100", std::string(read_size - 1, ' ') + "5", found::number, 5},
    {"NumberCutAtByte100", std::string(read_size - 2, ' ') + "1234\n", found::number, 12},
    {"TextEndsAtTheFirstNul", "7\0"s "9\n", found::number, 7},
    {"Largest", "2147483647\n", found::number, INT_MAX},
    {"Lowest", "-2147483648\n", found::number, INT_MIN},
    {"LargestWithLeadingZeros", "000000000000000000002147483647", found::number, INT_MAX},
    {"Empty", "", found::blank, 0},
    {"WhiteSpaceOnly", " \n\t \n", found::blank, 0},
    {"NumberAfterByte100", spaces_100 + "5\n", found::blank, 0},
    {"NumberAfterANul", "\0"s "5\n", found::blank, 0},
    {"NumberAfterBlanksAndANul", "  \0"s "5\n", found::blank, 0},
    {"Letters", "abc\n", found::not_a_number, 0},
    {"LetterBeforeDigits", "x5\n", found::not_a_number, 0},
    {"MinusAlone", "-\n", found::not_a_number, 0},
    {"PlusAlone", "+", found::not_a_number, 0},
    {"SignThenBlank", "- 5\n", found::not_a_number, 0},
    {"TwoSigns", "+-5\n", found::not_a_number, 0},
    {"SignThenNul", "-\0"s "5", found::not_a_number, 0},
    {"SignAtByte100", std::string(read_size - 1, ' ') + "-5\n", found::not_a_number, 0},
    {"NonBreakingSpaceIsNotWhiteSpace", "\xa0" "5\n", found::not_a_number, 0},
    {"OneAboveLargest", "2147483648\n", found::out_of_range, 0},
    {"OneAboveLargestWithPlus", "+2147483648\n", found::out_of_range, 0},
    {"OneBelowLowest", "-2147483649\n", found::out_of_range, 0},
    {"TwentyDigits", "99999999999999999999\n", found::out_of_range, 0},
    {"HundredDigits", std::string(read_size, '9'), found::out_of_range, 0},
};

// Keeps the case's bytes out of the test's name.
void PrintTo(const parse_case& c, std::ostream* os) { *os << c.name; }

class SeqnoParse : public testing::TestWithParam<parse_case> {};

TEST_P(SeqnoParse, FindsWhatTheTextHolds) {
    const parse_case& c = GetParam();
    const auto got = parse(c.bytes);
    // The std::string on one side makes this compare characters, not pointers.
    EXPECT_EQ(name_of(got.what), std::string(name_of(c.what)))
        << "parsing " << shown(c.bytes) << " gave value " << got.value;
    // Checked for failed parses too, so the value must be 0 whenever no number is found.
    EXPECT_EQ(got.value, c.value) << "parsing " << shown(c.bytes);
}

// GoogleTest needs these names unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SeqnoParse, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A view longer than one read: the bytes past it are not looked at, even
// when they would carry on the number.
TEST(SeqnoParseLongView, LooksAtTheFirst100BytesOnly) {
    // 97 spaces and "123" fill the 100 bytes; the 4 is byte 101.
    const std::string digits_then_more = std::string(read_size - 3, ' ') + "123456789";
    const auto got = parse(digits_then_more);
    EXPECT_EQ(name_of(got.what), std::string("number"));
    EXPECT_EQ(got.value, 123) << "parsing " << shown(digits_then_more);

    const std::string blanks_then_digit = spaces_100 + spaces_100 + "7";
    EXPECT_EQ(name_of(parse(blanks_then_digit).what), std::string("blank"));
}

struct format_case {
    const char* name;
    int seqno;
    const char* text;
};

// The width of three counts the minus sign: -4 gives "-04", while -100 needs four characters.
const format_case format_cases[] = {
    {"Zero", 0, "000\n"},
    {"One", 1, "001\n"},
    {"Four", 4, "004\n"},
    {"FortyTwo", 42, "042\n"},
    {"NineNineNine", 999, "999\n"},
    {"OneThousand", 1000, "1000\n"},
    {"MinusFour", -4, "-04\n"},
    {"MinusNinetyNine", -99, "-99\n"},
    {"MinusOneHundred", -100, "-100\n"},
    {"Largest", INT_MAX, "2147483647\n"},
    {"Lowest", INT_MIN, "-2147483648\n"},
};

void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }

class SeqnoFormat : public testing::TestWithParam<format_case> {};

TEST_P(SeqnoFormat, WritesThreeDigitsAtLeastAndALineEnd) {
    const format_case& c = GetParam();
    char buff[buff_size];
    // A known filler shows which bytes format touched.
    std::memset(buff, 'x', sizeof buff);
    const int n = counterrace::format(c.seqno, buff);
    const auto expected = std::strlen(c.text);
    // ASSERT, because n is used as an index below and a wrong length must stop the test first.
    ASSERT_EQ(n, static_cast<int>(expected)) << "formatting " << c.seqno;
    EXPECT_EQ(std::string_view(buff, expected), c.text) << "formatting " << c.seqno;
    EXPECT_EQ(buff[n], '\0') << "the text must end with a NUL";
    // For INT_MIN the text is 12 characters, so this reads buff[13] and buff_size must be at least
    // 14.
    EXPECT_EQ(buff[n + 1], 'x') << "nothing written past the NUL";
}

INSTANTIATE_TEST_SUITE_P(Cases, SeqnoFormat, testing::ValuesIn(format_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What one cycle writes, the next one reads back as the same number.
TEST(SeqnoRoundTrip, ParseReadsWhatFormatWrote) {
    // 8 and 41 are written as 008 and 041, which an octal reading would reject or turn into 33.
    const int values[] = {INT_MIN, INT_MIN + 1, -1000, -100, -99, -5, -1, 0, 1, 8, 41,
                          99, 100, 999, 1000, 65536, INT_MAX - 1, INT_MAX};
    for (int v : values) {
        SCOPED_TRACE("value " + std::to_string(v));
        char buff[buff_size];
        const int n = counterrace::format(v, buff);
        // The view covers the line end but not the NUL.
        const auto got = parse({buff, static_cast<std::size_t>(n)});
        // Here buff is measured up to its NUL, so the message relies on format having ended the
        // text.
        EXPECT_EQ(name_of(got.what), std::string("number")) << "text " << shown(buff);
        EXPECT_EQ(got.value, v) << "text " << shown(buff);
    }
}

}  // namespace
