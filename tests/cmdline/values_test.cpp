#include "cmdline/values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase {
    std::string Value;
    std::string Decoded;
};

const EscapeCase EscapeCases[] = {
    {"\\r\\n", "\r\n"},
    {"a\\qb", "a\"b"},
    {"\\x", "x"},  // an unknown escape yields its byte
    {"ab\\", "ab"},  // a trailing backslash yields nothing
    {"\\0", std::string(1, '\0')},
    {"\\\\n", "\\n"},
    {"\\t|\\\\|\\q", "\t|\\|\""},
    {"plain", "plain"},
    {"", ""},
};

TEST(DecodeEscapes, DecodesEachPairInPlace) {
    for (const EscapeCase& c : EscapeCases) {
        std::string bytes = c.Value + "#";  // what follows the value stays untouched
        uint32_t length = DecodeEscapes(bytes.data(), static_cast<uint32_t>(c.Value.size()));
        EXPECT_EQ(bytes.substr(0, length), c.Decoded) << c.Value;
        EXPECT_EQ(bytes.back(), '#') << c.Value;
    }
}

}  // namespace
