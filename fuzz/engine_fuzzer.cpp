// Fuzzes the replacement engine against the rule written out plainly
// (tests/support/replace_rule.h).
//
// Input layout:
//   bytes 0-1  search length: 1 + (little-endian value % 1024)
//   bytes 2-3  replacement length: little-endian value % 260
//   byte 4     repetition: when its top bit is set, the content is repeated
//              (low six bits + 1 times, at most 48 KiB in all), so that
//              inputs reach past the engine's scan blocks and its switch to
//              the linear search; bit 6 picks the SSE2 scan where the
//              processor would have the engine use AVX2
//   then the search text, the replacement and the content; lengths are cut
//   to the bytes there are.
// The engine must give exactly the rule's bytes, count exactly the rule's
// occurrences and those it passes over, and write into a heap block exactly
// OutputRoom long, reading from heap blocks exactly as long as their texts;
// made piece by piece through a window, the same bytes and counts, never
// past the window.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "rewrite/engine.h"
#include "tests/support/replace_rule.h"

namespace {

const size_t HeaderSize = 5;
const size_t LargestContent = 48 * 1024;
const bool Avx2Available = EngineUsesAvx2;

[[noreturn]] void Fail(const char* what, size_t search, size_t replacement, size_t content) {
    fprintf(stderr, "engine_fuzzer: %s (search %zu bytes, replacement %zu, content %zu)\n", what, search, replacement,
            content);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HeaderSize + 1) return 0;
    size_t searchLength = 1 + (data[0] | data[1] << 8) % 1024;
    size_t replaceLength = (data[2] | data[3] << 8) % 260;
    uint8_t repeat = data[4];
    data += HeaderSize;
    size -= HeaderSize;
    if (searchLength > size) searchLength = size;
    std::string search(reinterpret_cast<const char*>(data), searchLength);
    data += searchLength;
    size -= searchLength;
    if (replaceLength > size) replaceLength = size;
    std::string replacement(reinterpret_cast<const char*>(data), replaceLength);
    data += replaceLength;
    size -= replaceLength;
    std::string content(reinterpret_cast<const char*>(data), size);
    if ((repeat & 0x80) && !content.empty()) {
        std::string unit = content;
        for (int i = 0; i < (repeat & 0x3F) && content.size() + unit.size() <= LargestContent; ++i) content += unit;
    }
    // The engine's caller never hands it a file shorter than the search text.
    if (content.size() < search.size()) return 0;

    std::unique_ptr<char[]> searchBlock(new char[searchLength]);
    memcpy(searchBlock.get(), search.data(), searchLength);
    std::unique_ptr<char[]> replaceBlock(new char[replaceLength ? replaceLength : 1]);
    memcpy(replaceBlock.get(), replacement.data(), replaceLength);
    std::unique_ptr<uint8_t[]> input(new uint8_t[content.size()]);
    memcpy(input.get(), content.data(), content.size());

    uint32_t inputSize = static_cast<uint32_t>(content.size());
    TextValue s{searchBlock.get(), static_cast<uint32_t>(searchLength)};
    TextValue r{replaceBlock.get(), static_cast<uint32_t>(replaceLength)};
    EngineUsesAvx2 = Avx2Available && !(repeat & 0x40);
    uint64_t passedOver = 0;
    uint32_t count = CountOccurrences(input.get(), inputSize, s, nullptr, &passedOver);
    size_t expectedCount = 0, expectedPassed = 0;
    std::string expected = ReplaceByRule(content, search, replacement, &expectedCount, nullptr, &expectedPassed);
    if (count != expectedCount || passedOver != expectedPassed)
        Fail("count differs from the rule", searchLength, replaceLength, content.size());
    uint64_t room = OutputRoom(inputSize, ReplacedLength(inputSize, count, s.Length, r.Length));
    std::unique_ptr<uint8_t[]> output(new uint8_t[room]);
    uint32_t length = ReplaceAll(input.get(), inputSize, s, r, output.get());

    if (length != expected.size() || memcmp(output.get(), expected.data(), length) != 0)
        Fail("output differs from the rule", searchLength, replaceLength, content.size());

    // The same content made piece by piece, in a window exactly as large as
    // the room given (its size taken from the repetition byte), from the
    // first occurrence on.
    size_t windowRoom = ReplacerRoom(s.Length, r.Length) + s.Length + (repeat & 0x3F) * 7;
    std::unique_ptr<uint8_t[]> window(new uint8_t[windowRoom]);
    size_t first = FindFirstOccurrence(input.get(), inputSize, s);
    Replacer replacer;
    StartReplacer(&replacer, input.get(), inputSize, first, s, r);
    std::string pieces = content.substr(0, first);
    for (size_t made; (made = ReplaceSome(&replacer, window.get(), windowRoom)) != 0;)
        pieces.append(reinterpret_cast<const char*>(window.get()), made);
    if (pieces != expected || replacer.Count != expectedCount || replacer.PassedOver != expectedPassed)
        Fail("pieces differ from the rule", searchLength, replaceLength, content.size());
    return 0;
}
