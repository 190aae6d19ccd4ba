// The replacement rule written out plainly, one position at a time: the
// oracle that tests compare the engine and the program with.
#pragma once

#include <string>
#include <vector>

// Gives the output; counts the occurrences replaced into *count and the
// first one's offset into *first when given, and into *passedOver the
// replacements after which the search text stood again at the byte copied
// untested.
inline std::string ReplaceByRule(const std::string& input, const std::string& search, const std::string& replacement,
                                 size_t* count = nullptr, size_t* first = nullptr, size_t* passedOver = nullptr) {
    std::string out;
    size_t pos = 0, n = search.size(), found = 0, passed = 0;
    auto occursAt = [&](size_t at) { return input.size() - at >= n && input.compare(at, n, search) == 0; };
    while (pos < input.size()) {
        if (occursAt(pos)) {
            if (found++ == 0 && first) *first = pos;
            out += replacement;
            pos += n;
            if (pos == input.size()) break;
            if (occursAt(pos)) ++passed;
        }
        out += input[pos++];
    }
    if (count) *count = found;
    if (passedOver) *passedOver = passed;
    return out;
}

struct TextPair {
    std::string Search, Replacement;
};

inline bool IsWordByteByRule(unsigned char byte) {
    return byte >= 0x80 || byte == '_' || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
           (byte >= 'A' && byte <= 'Z');
}

inline unsigned char FoldByRule(unsigned char byte, bool ignoreCase) {
    return ignoreCase && byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// Whether search occurs at pos under the rules.
inline bool OccursByRule(const std::string& input, size_t pos, const std::string& search, bool wholeWord,
                         bool ignoreCase) {
    if (input.size() - pos < search.size()) return false;
    for (size_t i = 0; i < search.size(); ++i)
        if (FoldByRule(input[pos + i], ignoreCase) != FoldByRule(search[i], ignoreCase)) return false;
    if (!wholeWord) return true;
    size_t end = pos + search.size();
    return (pos == 0 || !IsWordByteByRule(input[pos - 1])) && (end == input.size() || !IsWordByteByRule(input[end]));
}

// The pairs applied at once: at each position the longest search text that
// occurs there is replaced and the scan goes on right after it; where none
// occurs the byte is copied.
inline std::string ReplacePairsByRule(const std::string& input, const std::vector<TextPair>& pairs, bool wholeWord,
                                      bool ignoreCase, size_t* count = nullptr) {
    std::string out;
    size_t pos = 0, found = 0;
    while (pos < input.size()) {
        const TextPair* longest = nullptr;
        for (const TextPair& pair : pairs)
            if (OccursByRule(input, pos, pair.Search, wholeWord, ignoreCase) &&
                (!longest || pair.Search.size() > longest->Search.size()))
                longest = &pair;
        if (longest) {
            out += longest->Replacement;
            pos += longest->Search.size();
            ++found;
        } else {
            out += input[pos++];
        }
    }
    if (count) *count = found;
    return out;
}
