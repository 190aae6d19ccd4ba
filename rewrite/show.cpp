#include "rewrite/show.h"

#include <string.h>

#include "base/blocks.h"
#include "base/run_state.h"
#include "console/console.h"
#include "console/memory.h"
#include "rewrite/diff.h"

// The program's own lines name a file by its path from the directory the
// run started in; names and the directory may hold any bytes but the
// terminator, and are cut at the buffer's end.
const uint32_t ShownPathSize = DirectoryBufferSize + PathBufferSize;

static void JoinPath(const RewriteRun& run, const char* name, char* path) {
    uint32_t length = CopyBounded(run.RelativeDirectory, path, DirectoryBufferSize) - 1;
    if (length != 0 && !IsPathSeparator(path[length - 1])) path[length++] = sys::PathSeparators[0];
    CopyBounded(name, path + length, PathBufferSize);
    path[ShownPathSize - 1] = '\0';
}

static void PrintPath(const RewriteRun& run, const char* name) {
    char path[ShownPathSize];
    JoinPath(run, name, path);
    PrintName(path);
}

// A diff names a file as git does, with '/' between directories on every
// platform, so that patch finds it anywhere.
static void PrintDiffPath(const RewriteRun& run, const char* name) {
    char path[ShownPathSize];
    JoinPath(run, name, path);
    for (char* byte = path; *byte != '\0'; ++byte)
        if (*byte == '\\' && IsPathSeparator('\\')) *byte = '/';
    PrintName(path);
}

static void PrintOccurrences(const char* text, uint64_t occurrences, const char* lineEnd) {
    PrintText(text);
    PrintCount(occurrences);
    PrintText(lineEnd);
}

void ShowWouldChange(const RewriteRun& run, const char* name, uint64_t occurrences) {
    PrintPath(run, name);
    PrintOccurrences(WouldChangeText, occurrences, "\r\n");
}

// For scripts: LF alone, which a shell's word splitting takes, or the zero
// byte that xargs -0 takes.
void ShowChanged(const RewriteRun& run, const char* name) {
    PrintPath(run, name);
    PrintBytes(run.Options->NullEnded ? "" : "\n", 1);
}

// As git writes a name that holds a blank: a tab after it, so that patch
// reads the name whole.
static void PrintDiffHeader(const RewriteRun& run, const char* name, const char* side) {
    PrintText(side);
    PrintDiffPath(run, name);
    bool blank = strchr(run.RelativeDirectory, ' ') || strchr(name, ' ');
    PrintText(blank ? "\t\n" : "\n");
}

// A file holding a zero byte is not shown line by line. The new content is
// made whole, its first bytes included, to be compared with the old.
void ShowDiff(const RewriteRun& run, const char* name, const ContentChange& change) {
    if (memchr(State.InputBuffer, 0, State.FileSize)) {
        PrintText("Binary file ");
        PrintDiffPath(run, name);
        PrintOccurrences(BinaryWouldChangeText, change.Occurrences, "\n");
        return;
    }
    // The diff counts lines and bytes in 32 bits.
    if (!FitsInAddressSpace(change.Length) || change.Length > UINT32_MAX || State.FileSize > UINT32_MAX) {
        ReportError(name, MessageFileTooLarge);
        return;
    }
    State.OutputCapacity = static_cast<size_t>(OutputRoom(State.FileSize, change.Length));
    State.OutputBuffer = AllocateBlock(State.OutputCapacity);
    MakeWholeContent(run.Replacing, State.InputBuffer, State.FileSize, State.OutputBuffer,
                     static_cast<size_t>(change.Length));
    PrintDiffHeader(run, name, "--- a/");
    PrintDiffHeader(run, name, "+++ b/");
    PrintDiffHunks({State.InputBuffer, static_cast<uint32_t>(State.FileSize)},
                   {State.OutputBuffer, static_cast<uint32_t>(change.Length)});
}
