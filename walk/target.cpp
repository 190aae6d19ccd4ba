#include "app/run_state.h"
#include "console/console.h"
#include "walk/walk.h"

// A separator that stands right after the root (the first byte, "/", or
// after a drive, "C:\") must stay: "C:" alone would mean that drive's current
// directory, and an empty path none at all.
static bool IsRootSeparator(const char* separator) {
    return separator == State.DirectoryBuffer || separator[-1] == ':';
}

static bool IsSeparator(char byte) {
    for (const char* separator = sys::PathSeparators; *separator; ++separator)
        if (*separator == byte) return true;
    return false;
}

// "." and ".." name a directory, not a pattern. Resolved, they would fold
// into that directory's own name, and the files of that name one level up
// would be handled.
static bool EndsInDotComponent(const char* mask) {
    const char* last = mask;
    for (const char* at = mask; *at; ++at)
        if (IsSeparator(*at)) last = at + 1;
    return sys::IsDotOrDotDot(last);
}

bool ResolveTarget() {
    if (EndsInDotComponent(State.PatternBuffer)) return ReportError(State.PatternBuffer, MessageInvalidFileMask);
    char* lastComponent = nullptr;
    uint32_t length =
        sys::GetFullPathNameA(State.PatternBuffer, DirectoryBufferSize, State.DirectoryBuffer, &lastComponent);
    if (length == 0 || length >= DirectoryBufferSize || !lastComponent)
        return ReportError(State.PatternBuffer, MessageInvalidFileMask);
    char* separator = lastComponent - 1;
    CopyBounded(lastComponent, State.PatternBuffer, NameBufferSize);
    if (IsRootSeparator(separator))
        separator[1] = '\0';
    else
        separator[0] = '\0';
    return true;
}
