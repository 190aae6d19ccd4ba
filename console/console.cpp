#include "console/console.h"

#include "base/run_state.h"

// What the console keeps of its own: whether standard output and standard
// error are terminals, how many reports the run made, for the summary line,
// the output not yet written, and whether standard output has stopped
// taking it.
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
    uint8_t ErrorIsTerminal;
    uint8_t BannerHeld;
    uint64_t ReportCount;
    uint64_t FailureCount;  // of those, the ones of failures (LeavesAloneByRule)
    uint32_t GatheredLength;
    char Gathered[GatheredSize];
    uint32_t LostOutputStatus;  // 0 while standard output takes every byte
    uint8_t Stopped;            // StopRun
    ColourChoice Choice;
    uint8_t NoColourSet;  // NO_COLOR
    uint8_t Colour;       // for the output in hand
    // Standard output while the output goes to a console of a question.
    sys::Handle SentFrom;
    uint8_t SentFromTerminal;
    uint8_t SentFromColour;
};
ConsoleRecord Console;
}  // namespace

// A console's mode is asked only to tell it from the other character
// devices (/dev/null, NUL); that asking fails elsewhere is no error of the
// run.
static bool IsTerminal(sys::Handle handle) {
    uint32_t error = sys::GetLastError();
    bool terminal = sys::GetConsoleMode(handle, nullptr) != 0;
    sys::SetLastError(error);
    return terminal;
}

void TakeStandardOutput() {
    State.OutputHandle = sys::GetStdHandle(sys::StdOutputHandle);
    Console.OutputIsTerminal = IsTerminal(State.OutputHandle);
    Console.ErrorIsTerminal = IsTerminal(sys::GetStdHandle(sys::StdErrorHandle));
    Console.ReportCount = 0;
    Console.FailureCount = 0;
    Console.GatheredLength = 0;
    Console.LostOutputStatus = 0;
    Console.Stopped = 0;
    Console.Colour = 0;
}

void HoldBanner() { Console.BannerHeld = 1; }

void ReleaseBanner(bool print) {
    if (!Console.BannerHeld) return;
    Console.BannerHeld = 0;
    if (print) PrintText(BannerText);
}

uint64_t ReportsMade() { return Console.ReportCount; }

uint64_t FailuresReported() { return Console.FailureCount; }

static uint32_t TextLength(const char* text) {
    uint32_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

static void WriteError(const char* bytes, uint32_t count) {
    uint32_t written = 0;
    sys::WriteFile(sys::GetStdHandle(sys::StdErrorHandle), bytes, count, &written, nullptr);
}

bool OutputLost() { return Console.LostOutputStatus != 0; }

uint32_t LostOutputStatus() { return Console.LostOutputStatus; }

// Standard output is the product of a dry run or a diff, and the record of
// any run: once a write to it fails (a full disk, a pipe whose reader has
// gone, with SIGPIPE ignored) the rest is dropped, standard error says so
// once, and the run stops before its next file.
static void LoseOutput(bool failed) {
    uint32_t error = failed ? sys::GetLastError() : 0;
    Console.LostOutputStatus = error != 0 ? error : 1;
    WriteError(MessageOutputLost, TextLength(MessageOutputLost));
    sys::SetLastError(error);
}

// WriteConsoleA refuses a handle that is not a console, as when standard
// output goes to a pipe or a file; the same bytes then go through WriteFile.
// The failed call's error stays the last error.
static void WriteOut(const char* bytes, uint32_t count) {
    if (OutputLost()) return;
    uint32_t written = 0;
    bool done = sys::WriteConsoleA(State.OutputHandle, bytes, count, &written);
    if (!done && written == 0) done = sys::WriteFile(State.OutputHandle, bytes, count, &written, nullptr);
    if (!done || written != count) LoseOutput(!done);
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

// On a terminal a control character in a name, ESC or a C1 control above
// all, would be taken as a command: it could move the cursor, recolour or
// retitle the window, or hide what follows. As ls does, each is shown there
// as one '?'; into a pipe or a file names go out byte for byte. Copies the
// characters of name from *at into shown while they fit in room (4 or
// more), never splitting one; returns the bytes put in shown.
static uint32_t ShowPart(const char* name, uint32_t length, uint32_t* at, char* shown, uint32_t room) {
    uint32_t used = 0;
    while (*at < length) {
        bool control = false;
        uint32_t size = sys::MeasureShownCharacter(name + *at, length - *at, &control);
        uint32_t needed = control ? 1 : size;
        if (room - used < needed) break;
        for (uint32_t i = 0; i < needed; ++i) shown[used + i] = control ? '?' : name[*at + i];
        used += needed;
        *at += size;
    }
    return used;
}

// Each piece is whole characters, so that no character is cut at a write's
// end.
static void WriteName(const char* name, uint32_t length) {
    if (!Console.OutputIsTerminal) return WriteBytes(name, length);
    char shown[PathBufferSize];
    for (uint32_t at = 0; at < length;) WriteBytes(shown, ShowPart(name, length, &at, shown, sizeof shown));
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
    if (Console.OutputIsTerminal) {
        uint32_t at = 0;
        length = ShowPart(name, length, &at, line, length);  // never longer than the name
    }
    CopyBounded(text, line + length, PathBufferSize);
    PrintText(line);
}

// The decimal digits of count, terminated, at the end of digits.
static const char* DecimalDigits(uint64_t count, char (&digits)[21]) {
    uint32_t first = sizeof digits - 1;
    digits[first] = '\0';
    do {
        digits[--first] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    return digits + first;
}

void PrintCount(uint64_t count) {
    char digits[21];
    PrintText(DecimalDigits(count, digits));
}

// Reports are counted for the summary line, and failures for --strict.
bool ReportError(const char* subject, const char* message) {
    ++Console.ReportCount;
    if (!LeavesAloneByRule(message)) ++Console.FailureCount;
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
    WriteError(text, TextLength(text));
}

void PrintWarningName(const char* name) {
    FlushOutput();
    uint32_t length = TextLength(name);
    if (!Console.ErrorIsTerminal) return WriteError(name, length);
    char shown[PathBufferSize];
    for (uint32_t at = 0; at < length;) WriteError(shown, ShowPart(name, length, &at, shown, sizeof shown));
}

void PrintWarningCount(uint64_t count) {
    char digits[21];
    PrintWarning(DecimalDigits(count, digits));
}

// Colour is asked for by escapes, which a Windows console shows only once
// told to; the mode asked keeps no error behind.
static bool ShowsColour(sys::Handle console) {
    if (!sys::ColourNeedsConsoleMode) return true;
    uint32_t error = sys::GetLastError(), mode = 0;
    bool shows = sys::GetConsoleMode(console, &mode) &&
                 ((mode & sys::EnableVirtualTerminalProcessing) ||
                  sys::SetConsoleMode(console, mode | sys::EnableVirtualTerminalProcessing));
    sys::SetLastError(error);
    return shows;
}

static bool TakesColour(sys::Handle output, bool terminal) {
    if (Console.Choice != ColourChoice::Auto) return Console.Choice == ColourChoice::Always;
    return terminal && !Console.NoColourSet && ShowsColour(output);
}

// NO_COLOR counts where it holds a value, as the convention has it.
void ChooseColour(ColourChoice choice) {
    Console.Choice = choice;
    char value[2];
    uint32_t error = sys::GetLastError();
    Console.NoColourSet = sys::GetEnvironmentVariableA("NO_COLOR", value, sizeof value) != 0;
    sys::SetLastError(error);
    Console.Colour = TakesColour(State.OutputHandle, Console.OutputIsTerminal);
}

void PrintColour(Colour colour) {
    static const char* const Escapes[] = {"\x1b[m", "\x1b[1m", "\x1b[36m", "\x1b[31m", "\x1b[32m"};
    if (Console.Colour) PrintText(Escapes[static_cast<int>(colour)]);
}

void SendOutputTo(sys::Handle console) {
    FlushOutput();
    Console.SentFrom = State.OutputHandle;
    Console.SentFromTerminal = Console.OutputIsTerminal;
    Console.SentFromColour = Console.Colour;
    State.OutputHandle = console;
    Console.OutputIsTerminal = 1;
    Console.Colour = TakesColour(console, true);
}

void SendOutputBack() {
    State.OutputHandle = Console.SentFrom;
    Console.OutputIsTerminal = Console.SentFromTerminal;
    Console.Colour = Console.SentFromColour;
}

bool RunStops() { return OutputLost() || Console.Stopped; }

void StopRun() { Console.Stopped = 1; }
