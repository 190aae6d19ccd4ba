// How a text is shown on a terminal; shared by both backends and the
// console (system/system.h).
#include "system/system.h"

namespace {

// The range the byte after a UTF-8 lead byte must fall in, which rules out
// overlong forms, surrogates and code points past U+10FFFF; the later
// continuation bytes take 0x80 to 0xBF.
struct LeadRule {
    uint8_t Length;
    uint8_t SecondLow;
    uint8_t SecondHigh;
};

LeadRule RuleFor(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {1, 0, 0};
}

}  // namespace

static uint32_t ValidUtf8Length(const uint8_t* bytes, size_t left) {
    const LeadRule rule = RuleFor(bytes[0]);
    if (rule.Length == 1 || left < rule.Length) return 1;
    if (bytes[1] < rule.SecondLow || bytes[1] > rule.SecondHigh) return 1;
    for (uint32_t i = 2; i < rule.Length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 1;
    return rule.Length;
}

uint32_t sys::MeasureShownCharacter(const char* text, size_t left, bool* control) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    const uint8_t first = bytes[0];
    if (first < 0x80) {
        *control = first < 32 || first == 127;
        return 1;
    }
    const uint32_t length = ValidUtf8Length(bytes, left);
    *control = length == 1 ? first <= 0x9F : (first == 0xC2 && bytes[1] <= 0x9F);
    return length;
}
