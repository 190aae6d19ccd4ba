// Replacement of every occurrence through the matcher, the loop the program
// runs: find the next occurrence, copy the gap, append the replacement,
// resume right after the occurrence.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "rewrite/matcher.h"
#include "tests/support/replace_rule.h"

inline std::vector<PairText> PairTexts(const std::vector<TextPair>& pairs) {
    std::vector<PairText> texts;
    for (const TextPair& pair : pairs)
        texts.push_back(PairText{reinterpret_cast<const uint8_t*>(pair.Search.data()),
                                 static_cast<uint32_t>(pair.Search.size()),
                                 reinterpret_cast<const uint8_t*>(pair.Replacement.data()),
                                 static_cast<uint32_t>(pair.Replacement.size())});
    return texts;
}

inline std::string ReplaceThroughMatcher(const Matcher* matcher, const std::vector<PairText>& pairs,
                                         const uint8_t* input, size_t size, size_t* count = nullptr) {
    const char* text = reinterpret_cast<const char*>(input);
    std::string out;
    size_t from = 0, found = 0;
    Match match;
    while (FindNextMatch(matcher, input, size, from, &match)) {
        out.append(text + from, match.Offset - from);
        out.append(reinterpret_cast<const char*>(pairs[match.Pair].Replace), pairs[match.Pair].ReplaceLength);
        from = match.Offset + match.Length;
        ++found;
    }
    out.append(text + from, size - from);
    if (count) *count = found;
    return out;
}

inline std::string ReplacePairs(const std::string& input, const std::vector<TextPair>& pairs, MatchRules rules,
                                size_t* count = nullptr) {
    std::vector<PairText> texts = PairTexts(pairs);
    Matcher* matcher = nullptr;
    if (!BuildMatcher(texts.data(), static_cast<uint32_t>(texts.size()), rules, &matcher))
        throw std::runtime_error("the matcher could not be built");
    std::string out = ReplaceThroughMatcher(matcher, texts, reinterpret_cast<const uint8_t*>(input.data()), input.size(), count);
    FreeMatcher(matcher);
    return out;
}
