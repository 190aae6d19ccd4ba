// Fuzzes the multi-text matcher, replacing every occurrence through it,
// against the rule written out plainly (tests/support/replace_rule.h).
//
// Input layout:
//   byte 0     rules: bit 0 whole words, bit 1 ignore case; bit 2 builds
//              the matcher without its SSSE3 skip
//   byte 1     repetition: when its top bit is set, the content is repeated
//              (low six bits + 1 times, at most 16 KiB in all), so that
//              inputs reach past the skip's 16-byte blocks
//   byte 2     pairs: 1 + value % 32
//   then each pair: one byte L, the search text (1 + L % 16 bytes) and the
//   replacement (L / 16 % 8 bytes); then the content. Lengths are cut to the
//   bytes there are; an input whose search texts repeat checks only the
//   duplicate finder.
// The matcher must give exactly the rule's bytes and count, reading from a
// heap block exactly as long as the content.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rewrite/matcher.h"
#include "tests/support/pairs_replace.h"
#include "tests/support/replace_rule.h"

namespace {

const size_t HeaderSize = 3;
const size_t LargestContent = 16 * 1024;
const bool Ssse3Available = MatcherUsesSsse3;

[[noreturn]] void Fail(const char* what, size_t pairs, size_t content) {
    fprintf(stderr, "matcher_fuzzer: %s (%zu pairs, content %zu bytes)\n", what, pairs, content);
    abort();
}

std::string Take(const uint8_t** data, size_t* size, size_t length) {
    if (length > *size) length = *size;
    std::string taken(reinterpret_cast<const char*>(*data), length);
    *data += length;
    *size -= length;
    return taken;
}

bool SameSearch(const TextPair& a, const TextPair& b, bool ignoreCase) {
    return a.Search.size() == b.Search.size() && OccursByRule(a.Search, 0, b.Search, false, ignoreCase);
}

// Whether the duplicate finder's answer is right: two alike texts, the
// second the earliest repeat; or none alike at all.
bool DuplicateAnswerHolds(const std::vector<TextPair>& pairs, bool ignoreCase, DuplicateCheck result, uint32_t first,
                          uint32_t second) {
    for (uint32_t j = 0; j < pairs.size(); ++j)
        for (uint32_t i = 0; i < j; ++i)
            if (SameSearch(pairs[i], pairs[j], ignoreCase))
                return result == SearchTextRepeated && second == j && first < second &&
                       SameSearch(pairs[first], pairs[j], ignoreCase);
    return result == SearchTextsDistinct;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HeaderSize) return 0;
    const MatchRules rules{static_cast<uint8_t>(data[0] & 1), static_cast<uint8_t>(data[0] >> 1 & 1)};
    MatcherUsesSsse3 = Ssse3Available && !(data[0] & 4);
    const uint8_t repeat = data[1];
    const size_t pairCount = 1 + data[2] % 32;
    data += HeaderSize;
    size -= HeaderSize;
    std::vector<TextPair> pairs;
    while (pairs.size() < pairCount && size > 1) {
        const uint8_t lengths = data[0];
        ++data, --size;
        std::string search = Take(&data, &size, 1 + lengths % 16);
        pairs.push_back(TextPair{search, Take(&data, &size, lengths / 16 % 8)});
    }
    if (pairs.empty()) return 0;
    std::string content = Take(&data, &size, size);
    if ((repeat & 0x80) && !content.empty()) {
        const std::string unit = content;
        for (int i = 0; i < (repeat & 0x3F) && content.size() + unit.size() <= LargestContent; ++i) content += unit;
    }

    std::vector<PairText> texts = PairTexts(pairs);
    const uint32_t count = static_cast<uint32_t>(texts.size());
    uint32_t first = 0, second = 0;
    DuplicateCheck duplicates = FindDuplicateSearch(texts.data(), count, rules, &first, &second);
    if (!DuplicateAnswerHolds(pairs, rules.IgnoreCase, duplicates, first, second))
        Fail("the duplicate finder is wrong", pairs.size(), content.size());
    if (duplicates != SearchTextsDistinct) return 0;

    Matcher* matcher = nullptr;
    if (BuildMatcher(texts.data(), count, rules, &matcher) != MatcherBuild::Built)
        Fail("no matcher", pairs.size(), content.size());
    // The input in a block of its own, so that a read past it is caught.
    std::unique_ptr<uint8_t[]> block(new uint8_t[content.size() ? content.size() : 1]);
    memcpy(block.get(), content.data(), content.size());
    size_t found = 0, expectedCount = 0;
    const std::string output = ReplaceThroughMatcher(matcher, texts, block.get(), content.size(), &found);
    FreeMatcher(matcher);
    const std::string expected = ReplacePairsByRule(content, pairs, rules.WholeWord, rules.IgnoreCase, &expectedCount);
    if (found != expectedCount) Fail("count differs from the rule", pairs.size(), content.size());
    if (output != expected) Fail("output differs from the rule", pairs.size(), content.size());
    return 0;
}
