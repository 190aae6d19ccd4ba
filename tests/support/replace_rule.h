// The replacement rule written out plainly, one position at a time: the
// oracle that tests compare the engine and the program with.
#pragma once

#include <string>

inline std::string ReplaceByRule(const std::string& input, const std::string& search, const std::string& replacement) {
    std::string out;
    size_t pos = 0, n = search.size();
    while (pos < input.size()) {
        if (input.size() - pos >= n && input.compare(pos, n, search) == 0) {
            out += replacement;
            pos += n;
            if (pos == input.size()) break;
        }
        out += input[pos++];
    }
    return out;
}
