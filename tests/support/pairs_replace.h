// Replacement of every occurrence through the matcher, the loop the program
// runs: find the next occurrence, copy the gap, append the replacement,
// resume right after the occurrence.
#pragma once

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "rewrite/matcher.h"
#include "rewrite/pair_replacer.h"
#include "tests/support/replace_rule.h"

// The PairText entries point into the strings of pairs and copy no bytes, so pairs must outlive
// them and must not be changed meanwhile.
inline std::vector<PairText> PairTexts(const std::vector<TextPair>& pairs) {
    std::vector<PairText> texts;
    for (const TextPair& pair : pairs)
        texts.push_back(PairText{reinterpret_cast<const uint8_t*>(pair.Search.data()),
                                 static_cast<uint32_t>(pair.Search.size()),
                                 reinterpret_cast<const uint8_t*>(pair.Replacement.data()),
                                 static_cast<uint32_t>(pair.Replacement.size())});
    return texts;
}

// The pairs with their matcher, as a run holds them.
struct BuiltPairs {
    // Declared before Texts, so it is built first; Texts is then made from this copy and not from
    // the caller's vector.
    std::vector<TextPair> Source;  // a copy: the texts point into it
    std::vector<PairText> Texts;
    PairSet Set = {};
    Matcher* Built = nullptr;
    // Throws on any build result other than Built, before the set is filled.
    BuiltPairs(const std::vector<TextPair>& pairs, MatchRules rules) : Source(pairs), Texts(PairTexts(Source)) {
        if (BuildMatcher(Texts.data(), static_cast<uint32_t>(Texts.size()), rules, &Built) != MatcherBuild::Built)
            throw std::runtime_error("the matcher could not be built");
        Set.Pairs = Texts.data();
        Set.Count = static_cast<uint32_t>(Texts.size());
        Set.Finder = Built;
        // SameLengths starts at 1 and is cleared by any pair whose replacement length differs from
        // its search length; LongestReplacement starts at 0 from Set = {}. For example, ("ab",
        // "XY") and ("c", "") give longest 2 and SameLengths 0.
        Set.SameLengths = 1;
        for (const PairText& text : Texts) {
            if (text.ReplaceLength > Set.LongestReplacement) Set.LongestReplacement = text.ReplaceLength;
            if (text.ReplaceLength != text.SearchLength) Set.SameLengths = 0;
        }
    }
    // The matcher made in the constructor is freed with the object.
    ~BuiltPairs() { FreeMatcher(Built); }
};

// The loop the program runs, written out: copy the gap up to the occurrence, append its pair's
// replacement, and search again from the occurrence's end. The tail after the last occurrence is
// appended once the search fails. *count gets the number replaced, when given.
inline std::string ReplaceThroughMatcher(const Matcher* matcher, const std::vector<PairText>& pairs,
                                         const uint8_t* input, size_t size, size_t* count = nullptr) {
    const char* text = reinterpret_cast<const char*>(input);
    std::string out;
    size_t from = 0, found = 0;
    Match match;
    while (FindNextMatch(matcher, input, size, from, &match)) {
        out.append(text + from, match.Offset - from);
        out.append(reinterpret_cast<const char*>(pairs[match.Pair].Replace), pairs[match.Pair].ReplaceLength);
        // The next search starts right after this occurrence, so occurrences never overlap.
        from = match.Offset + match.Length;
        ++found;
    }
    out.append(text + from, size - from);
    if (count) *count = found;
    return out;
}

// Builds a matcher for this one call and frees it after the replacement.
inline std::string ReplacePairs(const std::string& input, const std::vector<TextPair>& pairs, MatchRules rules,
                                size_t* count = nullptr) {
    std::vector<PairText> texts = PairTexts(pairs);
    Matcher* matcher = nullptr;
    if (BuildMatcher(texts.data(), static_cast<uint32_t>(texts.size()), rules, &matcher) != MatcherBuild::Built)
        throw std::runtime_error("the matcher could not be built");
    std::string out = ReplaceThroughMatcher(matcher, texts, reinterpret_cast<const uint8_t*>(input.data()), input.size(), count);
    FreeMatcher(matcher);
    return out;
}

// Each byte is drawn uniformly from alphabet, which must not be empty.
inline std::string RandomText(std::mt19937& random, size_t length, const std::string& alphabet) {
    std::string text(length, ' ');
    for (char& byte : text) byte = alphabet[random() % alphabet.size()];
    return text;
}

// Search texts of shortest to longest bytes of the alphabet, which differ
// from each other, in either case under ignoreCase, as the matcher
// requires; replacements of up to three bytes.
inline std::vector<TextPair> RandomPairs(std::mt19937& random, const std::string& alphabet, size_t count,
                                         size_t longest, bool ignoreCase, size_t shortest = 1) {
    std::vector<TextPair> pairs;
    while (pairs.size() < count) {
        // Search length runs from shortest to longest inclusive; the replacement is 0 to 3 bytes
        // of "XYZ".
        TextPair pair{RandomText(random, shortest + random() % (longest - shortest + 1), alphabet),
                      RandomText(random, random() % 4, "XYZ")};
        // A draw equal to an earlier search text (equal after folding under ignoreCase) is dropped
        // and drawn again, so count must not exceed the number of distinct texts the alphabet
        // allows.
        bool repeated = false;
        for (const TextPair& other : pairs)
            repeated = repeated || (other.Search.size() == pair.Search.size() &&
                                    OccursByRule(other.Search, 0, pair.Search, false, ignoreCase));
        if (!repeated) pairs.push_back(pair);
    }
    return pairs;
}
