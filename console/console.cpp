#include "console/console.h"

#include "base/run_state.h"

// What the console keeps of its own: whether standard output is a terminal,
// how many reports the run made, for the summary line, and the output not
// yet written.
//
// Output to anything but a terminal (a pipe, a file, /dev/null or NUL) is
// gathered and written a few KiB at a time: on a tree of many small files
// one write for each file's line was one system call in six. What is
// gathered goes out after each directory's files, before anything goes to
// standard error, and before the process may end (FlushOutput's callers).
// A terminal gets each text at once.
namespace {
const uint32_t GatheredSize = 16384;
struct ConsoleRecord {
    uint8_t OutputIsTerminal;
    uint8_t BannerHeld;
    uint64_t ReportCount;
    uint32_t GatheredLength;
    char Gathered[GatheredSize];
};
ConsoleRecord Console;
}  // namespace

// A console's mode is asked only to tell it from the other character
// devices; that asking fails elsewhere is no error of the run.
void TakeStandardOutput() {
    State.OutputHandle = sys::GetStdHandle(sys::StdOutputHandle);
    uint32_t error = sys::GetLastError();
    Console.OutputIsTerminal = sys::GetConsoleMode(State.OutputHandle, nullptr) != 0;
    sys::SetLastError(error);
    Console.ReportCount = 0;
    Console.GatheredLength = 0;
}

void HoldBanner() { Console.BannerHeld = 1; }

void ReleaseBanner(bool print) {
    if (!Console.BannerHeld) return;
    Console.BannerHeld = 0;
    if (print) PrintText(BannerText);
}

uint64_t ReportsMade() { return Console.ReportCount; }

static uint32_t TextLength(const char* text) {
    uint32_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

// WriteConsoleA refuses a handle that is not a console, as when standard
// output goes to a pipe or a file; the same bytes then go through WriteFile.
// The failed call's error stays the last error.
static void WriteOut(const char* bytes, uint32_t count) {
    uint32_t written = 0;
    if (!sys::WriteConsoleA(State.OutputHandle, bytes, count, &written))
        sys::WriteFile(State.OutputHandle, bytes, count, &written, nullptr);
}

void FlushOutput() {
    if (Console.GatheredLength == 0) return;
    uint32_t length = Console.GatheredLength;
    Console.GatheredLength = 0;
    WriteOut(Console.Gathered, length);
}

// A text is gathered whole or written at once, never split between the
// two, so that no character is cut at a write's end.
static void WriteBytes(const char* bytes, uint32_t count) {
    if (Console.BannerHeld) ReleaseBanner(true);
    if (Console.OutputIsTerminal) return WriteOut(bytes, count);
    if (GatheredSize - Console.GatheredLength < count) FlushOutput();
    if (count > GatheredSize) return WriteOut(bytes, count);
    for (uint32_t i = 0; i < count; ++i) Console.Gathered[Console.GatheredLength + i] = bytes[i];
    Console.GatheredLength += count;
}

// On a terminal a control byte in a name, ESC above all, would be taken as
// a command: it could move the cursor, recolour or retitle the window, or
// hide what follows. As ls does, each is shown there as '?'; into a pipe or
// a file names go out byte for byte.
static void ShowControlBytes(char* bytes, uint32_t length) {
    if (!Console.OutputIsTerminal) return;
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 32 || byte == 127) bytes[i] = '?';
    }
}

static void WriteName(const char* name, uint32_t length) {
    char shown[PathBufferSize];
    while (length > 0) {
        uint32_t part = length < sizeof shown ? length : sizeof shown;
        for (uint32_t i = 0; i < part; ++i) shown[i] = name[i];
        ShowControlBytes(shown, part);
        WriteBytes(shown, part);
        name += part;
        length -= part;
    }
}

// A subject is shown up to its first blank, the way it stands on the command
// line; the text itself is left as it is.
static void PrintFirstWord(const char* subject) {
    uint32_t length = 0;
    while (subject[length] != '\0' && subject[length] != ' ' && subject[length] != '\t') ++length;
    WriteName(subject, length);
}

void PrintText(const char* text) { WriteBytes(text, TextLength(text)); }

void PrintBytes(const char* bytes, uint32_t count) { WriteBytes(bytes, count); }

void PrintName(const char* name) { WriteName(name, TextLength(name)); }

// One write for the line: one system call per file fewer, on trees of many
// small files.
void PrintNameLine(const char* name, const char* text) {
    char line[NameBufferSize + PathBufferSize];
    uint32_t length = CopyBounded(name, line, NameBufferSize) - 1;
    ShowControlBytes(line, length);
    CopyBounded(text, line + length, PathBufferSize);
    PrintText(line);
}

void PrintCount(uint64_t count) {
    char digits[20];
    uint32_t first = sizeof digits;
    do {
        digits[--first] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    WriteBytes(digits + first, sizeof digits - first);
}

// Reports are counted for the summary line.
bool ReportError(const char* subject, const char* message) {
    ++Console.ReportCount;
    PrintText(ReportPrefix);
    PrintFirstWord(subject);
    PrintText(message);
    return false;
}

// The status is the error that caused the end, so it is taken before the
// message is printed: a console write that fails (on Windows, whenever the
// output is redirected) would leave its own error in its place. A fatal end
// must never read as success, also when no system call failed before it
// (an invalid switch).
void FatalExit(const char* subject, const char* message) {
    State.ExitCode = sys::GetLastError();
    if (State.ExitCode == 0) State.ExitCode = 1;
    PrintFirstWord(subject);
    PrintText(message);
    FlushOutput();
    sys::ExitProcess(State.ExitCode);
}

void PrintWarning(const char* text) {
    FlushOutput();
    uint32_t written = 0;
    sys::WriteFile(sys::GetStdHandle(sys::StdErrorHandle), text, TextLength(text), &written, nullptr);
}
