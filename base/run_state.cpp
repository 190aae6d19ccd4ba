/*
 * Defines the shared run record and two helpers: a bounded copy of terminated text, and a test
 * against the platform's path separators.
 */
#include "base/run_state.h"

RunState State;

uint32_t CopyBounded(const char* source, char* destination, uint32_t limit) {
    uint32_t copied = 0;
    while (copied < limit) {
        char byte = source[copied];
        destination[copied++] = byte;
        // The terminator is copied and counted before the loop stops, so a copy of "ab" returns 3.
        if (byte == '\0') break;
    }
    return copied;
}

bool IsPathSeparator(char byte) {
    // The zero byte ends the separator list, so it never counts as a separator.
    for (const char* separator = sys::PathSeparators; *separator != '\0'; ++separator)
        if (byte == *separator) return true;
    return false;
}
