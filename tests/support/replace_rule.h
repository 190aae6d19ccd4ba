// The replacement rule written out plainly, one position at a time: the
// oracle that tests compare the engine and the program with.
#pragma once

#include <string>

// Gives the output; counts the occurrences replaced into *count and the
// first one's offset into *first when given.
inline std::string ReplaceByRule(const std::string& input, const std::string& search, const std::string& replacement,
                                 size_t* count = nullptr, size_t* first = nullptr) {
    std::string out;
    size_t pos = 0, n = search.size(), found = 0;
    while (pos < input.size()) {
        if (input.size() - pos >= n && input.compare(pos, n, search) == 0) {
            if (found++ == 0 && first) *first = pos;
            out += replacement;
            pos += n;
            if (pos == input.size()) break;
        }
        out += input[pos++];
    }
    if (count) *count = found;
    return out;
}
