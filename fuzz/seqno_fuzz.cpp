// Fuzz target for the counter file's parse and format pair.
//
// Run by make fuzz under libFuzzer (clang); replay_main.cpp feeds the saved
// corpus to the same entry point in the normal test suite.
//
// What every input checks:
//   - its first 100 bytes, in a buffer of exactly that size, parse to one of
//     the four results, and to the number that strtol reads there when it
//     fits in an int;
//   - bytes after the 100th change nothing;
//   - the number made of its first four bytes, formatted, reads back as that
//     number, and the format writes "%03d\n" and a NUL and nothing more.
// A failed check prints what went wrong and aborts, so libFuzzer keeps the
// input as a reproducer.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "counterrace/seqno.hpp"

namespace {

using counterrace::buff_size;
using counterrace::found;
using counterrace::parsed;
using counterrace::read_size;

[[noreturn]] void failed(const char* what, std::string_view bytes) {
    std::fprintf(stderr, "seqno_fuzz: %s; input of %zu bytes:", what, bytes.size());
    for (unsigned char c : bytes)
        std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

void check(bool ok, const char* what, std::string_view bytes) {
    if (!ok)
        failed(what, bytes);
}

bool same(parsed a, parsed b) { return a.what == b.what && a.value == b.value; }

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What the bytes hold, read by the C library: the text ends at the first
// NUL, and strtol reads the number as %d does, in a wider type.
parsed expected_parse(std::string_view bytes) {
    const std::string text(bytes.substr(0, bytes.find('\0')));
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at]))
        ++at;
    if (at == text.size())
        return {found::blank, 0};
    const char* start = text.c_str();
    char* end;
    errno = 0;
    const long long v = std::strtoll(start, &end, 10);
    if (end == start)
        return {found::not_a_number, 0};
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return {found::out_of_range, 0};
    return {found::number, static_cast<int>(v)};
}

// "%03d\n" built digit by digit: at least three characters with the sign,
// zeros between the sign and the digits.
std::string expected_format(int seqno) {
    const long long v = seqno;
    std::string digits = std::to_string(v < 0 ? -v : v);
    const std::size_t width = v < 0 ? 2 : 3;
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return (v < 0 ? "-" : "") + digits + "\n";
}

void check_parse(std::string_view input) {
    const std::string_view head = input.substr(0, read_size);
    // A copy of exactly the bytes that count: a read past them is caught by
    // the address sanitizer.
    auto own = std::make_unique<char[]>(head.size());
    std::memcpy(own.get(), head.data(), head.size());
    const std::string_view exact(own.get(), head.size());

    const parsed got = counterrace::parse(exact);
    check(got.what == found::number || got.what == found::blank ||
              got.what == found::not_a_number || got.what == found::out_of_range,
          "parse gave a result outside its four", input);
    check(got.what == found::number || got.value == 0, "a refusal with a value other than 0",
          input);
    check(same(got, expected_parse(head)), "parse disagrees with strtol", input);

    // The first 100 bytes alone decide.
    check(same(counterrace::parse(input), got), "bytes past the 100th changed the result", input);
}

void check_round_trip(std::string_view input) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, input.data(), input.size() < sizeof bits ? input.size() : sizeof bits);
    int seqno;
    std::memcpy(&seqno, &bits, sizeof seqno);

    constexpr char untouched = 0x7f;
    char buff[buff_size];
    std::memset(buff, untouched, sizeof buff);
    const int n = counterrace::format(seqno, buff);

    const std::string want = expected_format(seqno);
    check(n == static_cast<int>(want.size()), "format gave the wrong length", input);
    check(std::string_view(buff, want.size()) == want, "format wrote other text than %03d\\n",
          input);
    check(buff[n] == '\0', "format left no NUL after the text", input);
    for (std::size_t i = want.size() + 1; i < buff_size; ++i)
        check(buff[i] == untouched, "format wrote past its NUL", input);

    const parsed back = counterrace::parse(std::string_view(buff, static_cast<std::size_t>(n)));
    check(same(back, {found::number, seqno}), "parse did not read back what format wrote", input);
    // The whole buffer, as counterrace hands it over after its read: the
    // NUL ends the text.
    const parsed whole = counterrace::parse(std::string_view(buff, buff_size));
    check(same(whole, back), "the bytes after the NUL changed the result", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A null data pointer comes with size 0; a view needs a real one.
    const char* bytes = size == 0 ? "" : reinterpret_cast<const char*>(data);
    const std::string_view input(bytes, size);
    check_parse(input);
    check_round_trip(input);
    return 0;
}
