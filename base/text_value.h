// A view of bytes inside the copy of the command line, used by length: it
// may hold any byte, the zero byte included.
#pragma once

#include <cstdint>

struct TextValue {
    char* Start;
    uint32_t Length;
};
