// One replacement of several: a search text and what replaces it, as bytes
// used by length. The pairs file's reader fills them; the matcher finds
// them and the replacement loop writes them.
#pragma once

#include <stdint.h>

struct PairText {
    const uint8_t* Search;
    uint32_t SearchLength;
    const uint8_t* Replace;
    uint32_t ReplaceLength;
};
