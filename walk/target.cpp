#include "app/run_state.h"
#include "console/console.h"
#include "walk/walk.h"

// A separator that stands right after the root (the first byte, "/", or
// after a drive, "C:\") must stay: "C:" alone would mean that drive's current
// directory, and an empty path none at all.
static bool IsRootSeparator(const char* separator) {
    return separator == State.DirectoryBuffer || separator[-1] == ':';
}

bool ResolveTarget() {
    char* lastComponent = nullptr;
    uint32_t length = sys::GetFullPathNameA(State.PatternBuffer, PathBufferSize, State.DirectoryBuffer, &lastComponent);
    if (length == 0 || length >= PathBufferSize || !lastComponent)
        return ReportError(State.PatternBuffer, MessageInvalidFileMask);
    char* separator = lastComponent - 1;
    CopyBounded(lastComponent, State.PatternBuffer, PathBufferSize);
    if (IsRootSeparator(separator))
        separator[1] = '\0';
    else
        separator[0] = '\0';
    return true;
}
