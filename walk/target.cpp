#include <string.h>

#include "base/run_state.h"
#include "console/console.h"
#include "walk/walk.h"

// A separator that stands right after the root (the first byte, "/", or
// after a drive, "C:\") must stay: "C:" alone would mean that drive's current
// directory, and an empty path none at all.
static bool IsRootSeparator(const char* separator) {
    return separator == State.DirectoryBuffer || separator[-1] == ':';
}

static const char* LastComponent(const char* mask) {
    const char* last = mask;
    for (const char* at = mask; *at; ++at)
        if (IsPathSeparator(*at)) last = at + 1;
    return last;
}

// "." and ".." name a directory, not a pattern. Resolved, they would fold
// into that directory's own name, and the files of that name one level up
// would be handled.
static bool EndsInDotComponent(const char* mask) { return sys::IsDotOrDotDot(LastComponent(mask)); }

bool NamesDirectoryByForm(const char* path) { return *LastComponent(path) == '\0' || EndsInDotComponent(path); }

// Where a colon is a separator (Windows) it ends a drive name: "C:x\*.c" is
// relative to that drive's own directory, not to the working directory.
static bool IsRelative(const char* mask) {
    return !IsPathSeparator(mask[0]) && !(IsPathSeparator(':') && strchr(mask, ':'));
}

static bool IsDotDot(const char* component, size_t length) {
    return length == 2 && component[0] == '.' && component[1] == '.';
}

// Adds one component to a relative path being folded; kept is how many of
// its leading bytes are ".." components, which nothing before them can fold.
static void FoldComponent(const char* component, size_t length, char* folded, size_t* used, size_t* kept) {
    if (length == 0 || (length == 1 && component[0] == '.')) return;
    bool up = IsDotDot(component, length);
    if (up && *used > *kept) {
        while (*used > *kept && folded[*used - 1] != '/') --*used;
        if (*used > *kept) --*used;
        return;
    }
    if (*used > 0) folded[(*used)++] = '/';
    memcpy(folded + *used, component, length);
    *used += length;
    if (up) *kept = *used;
}

// The directory part of a relative mask folded as the full path folds it
// ("a/../b" is "b", ".." that lead above the working directory stay), so
// that ".." keeps its textual meaning; "." when nothing is left.
static void FoldRelativeDirectory(const char* mask, const char* end, char* folded) {
    size_t used = 0, kept = 0;
    for (const char* at = mask; at < end;) {
        const char* next = at;
        while (next < end && !IsPathSeparator(*next)) ++next;
        FoldComponent(at, static_cast<size_t>(next - at), folded, &used, &kept);
        at = next < end ? next + 1 : end;
    }
    if (used == 0) folded[used++] = '.';
    folded[used] = '\0';
}

// A mask from the command line always fits the buffers; one after the
// first, or a name from a file list, may not.
bool ResolveTarget(const char* mask, char* start) {
    if (strlen(mask) >= DirectoryBufferSize || EndsInDotComponent(mask))
        return ReportError(mask, MessageInvalidFileMask);
    char* lastComponent = nullptr;
    uint32_t length = sys::GetFullPathNameA(mask, DirectoryBufferSize, State.DirectoryBuffer, &lastComponent);
    if (length == 0 || length >= DirectoryBufferSize || !lastComponent ||
        strlen(lastComponent) >= NameBufferSize)
        return ReportError(mask, MessageInvalidFileMask);
    bool relative = IsRelative(mask);
    if (relative) FoldRelativeDirectory(mask, LastComponent(mask), start);
    char* separator = lastComponent - 1;
    CopyBounded(lastComponent, State.PatternBuffer, NameBufferSize);
    if (IsRootSeparator(separator))
        separator[1] = '\0';
    else
        separator[0] = '\0';
    if (!relative) CopyBounded(State.DirectoryBuffer, start, DirectoryBufferSize);
    return true;
}
