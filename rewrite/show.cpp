#include "rewrite/show.h"

#include <string.h>

#include "base/blocks.h"
#include "base/run_state.h"
#include "console/console.h"
#include "console/memory.h"
#include "rewrite/diff.h"

// The program's own lines name a file by its path from the directory the
// run started in, printed whole, however long: names and the directory may
// hold any bytes but the terminator.
static bool NeedsSeparator(const char* directory) {
    size_t length = strlen(directory);
    return length != 0 && !IsPathSeparator(directory[length - 1]);
}

static void PrintPath(const RewriteRun& run, const char* name) {
    PrintName(run.RelativeDirectory);
    if (NeedsSeparator(run.RelativeDirectory)) PrintBytes(sys::PathSeparators, 1);
    PrintName(name);
}

// A diff names a file as git does, with '/' between directories on every
// platform, so that patch finds it anywhere.
static uint8_t DiffPathByte(char byte) {
    return static_cast<uint8_t>(byte == '\\' && IsPathSeparator('\\') ? '/' : byte);
}

static bool IsPlainInDiff(uint8_t byte) { return byte >= 32 && byte < 127 && byte != '"' && byte != '\\'; }

// git quotes a path that holds a control byte, a double quote, a backslash
// or (core.quotepath, its default) a byte from 0x80 on: a line end or a tab
// would otherwise end the name in the header and let the rest pass for
// lines of the diff. Quoted, every byte but the terminator can be written,
// so every file's diff can be shown.
static bool NeedsQuotes(const char* text) {
    for (; *text != '\0'; ++text)
        if (!IsPlainInDiff(DiffPathByte(*text))) return true;
    return false;
}

// The byte as git writes it within quotes: C's escapes where there is one,
// three octal digits for any other byte that is not plain; a plain byte as
// it is.
static uint32_t QuoteByte(uint8_t byte, char* out) {
    static const char Escapes[] = "abtnvfr";  // for 7 to 13
    if (IsPlainInDiff(byte)) {
        out[0] = static_cast<char>(byte);
        return 1;
    }
    out[0] = '\\';
    if (byte == '"' || byte == '\\' || (byte >= 7 && byte <= 13)) {
        out[1] = byte >= 7 && byte <= 13 ? Escapes[byte - 7] : static_cast<char>(byte);
        return 2;
    }
    out[1] = static_cast<char>('0' + (byte >> 6));
    out[2] = static_cast<char>('0' + ((byte >> 3) & 7));
    out[3] = static_cast<char>('0' + (byte & 7));
    return 4;
}

// The bytes that go out are printable ASCII, quoted or not (a path that
// is not quoted holds plain bytes only): the terminal's masking has nothing
// to do.
static void PrintDiffPathPart(const char* text) {
    char piece[256];
    uint32_t used = 0;
    for (; *text != '\0'; ++text) {
        if (sizeof piece - used < 4) {
            PrintBytes(piece, used);
            used = 0;
        }
        used += QuoteByte(DiffPathByte(*text), piece + used);
    }
    PrintBytes(piece, used);
}

static void PrintDiffPath(const RewriteRun& run, const char* prefix, const char* name) {
    const bool quoted = NeedsQuotes(run.RelativeDirectory) || NeedsQuotes(name);
    if (quoted) PrintText("\"");
    PrintText(prefix);
    PrintDiffPathPart(run.RelativeDirectory);
    if (NeedsSeparator(run.RelativeDirectory)) PrintText("/");
    PrintDiffPathPart(name);
    if (quoted) PrintText("\"");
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

void ShowQuestion(const RewriteRun& run, const char* name) {
    PrintText("Write ");
    PrintPath(run, name);
    PrintText("?");
}

// For scripts: LF alone, which a shell's word splitting takes, or the zero
// byte that xargs -0 takes.
void ShowChanged(const RewriteRun& run, const char* name) {
    PrintPath(run, name);
    PrintBytes(run.Options->NullEnded ? "" : "\n", 1);
}

// As git writes a name that holds a blank: a tab after it, so that patch
// reads the name whole.
static void PrintDiffHeader(const RewriteRun& run, const char* name, const char* side, const char* prefix) {
    PrintColour(Colour::Header);
    PrintText(side);
    PrintDiffPath(run, prefix, name);
    bool blank = strchr(run.RelativeDirectory, ' ') || strchr(name, ' ');
    PrintText(blank ? "\t" : "");
    PrintColour(Colour::Plain);
    PrintText("\n");
}

// A file holding a zero byte is not shown line by line. The new content is
// made whole, its first bytes included, to be compared with the old.
void ShowDiff(const RewriteRun& run, const char* name, const ContentChange& change) {
    if (memchr(State.InputBuffer, 0, State.FileSize)) {
        PrintText("Binary file ");
        PrintDiffPath(run, "", name);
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
    PrintDiffHeader(run, name, "--- ", "a/");
    PrintDiffHeader(run, name, "+++ ", "b/");
    PrintDiffHunks({State.InputBuffer, static_cast<uint32_t>(State.FileSize)},
                   {State.OutputBuffer, static_cast<uint32_t>(change.Length)});
}
