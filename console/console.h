// Everything the program says goes through these operations.
#pragma once

#include <cstdint>

#include "base/options.h"
#include "console/messages.h"
#include "system/system.h"

// Takes the standard output handle into the run's state, and notes whether
// it and standard error are terminals. On a terminal, either stream, names
// go out with each control character shown as '?' (sys::MeasureShownCharacter
// tells which). Standard output counts as taking every byte again.
void TakeStandardOutput();

// The banner waits for the command line to be read, so that --quiet,
// wherever it stands, can drop it; anything printed meanwhile (the usage
// screen, a fatal end) lets it out first.
void HoldBanner();
// Prints the banner now unless it is out already, or drops it.
void ReleaseBanner(bool print);

// How many reports the run has made so far.
uint64_t ReportsMade();

// How many of them tell of a failure, not of a file left alone by rule
// (LeavesAloneByRule).
uint64_t FailuresReported();

// Writes what standard output has gathered: due after each directory's
// files and before the process may end.
void FlushOutput();

// Whether a write to standard output has failed: the rest of the output is
// dropped, and the run must stop before its next file. MessageOutputLost
// went to standard error when it failed.
bool OutputLost();

// The status a run whose output was lost ends with: the failed write's
// system error code, or 1 when there is none; 0 while nothing was lost.
uint32_t LostOutputStatus();

// Writes the terminated text to standard output.
void PrintText(const char* text);

// Prints the name, whole, then the text. Here and in the reports below, a
// name's control bytes are shown as '?' when standard output is a terminal.
void PrintNameLine(const char* name, const char* text);

// Prints the name, whole, as PrintNameLine does, with no text after it.
void PrintName(const char* name);

// Writes count bytes to standard output as they are.
void PrintBytes(const char* bytes, uint32_t count);

// Writes the number in decimal to standard output.
void PrintCount(uint64_t count);

// Prints "**Fatal** ", the subject's first word and the message; the run goes
// on. Returns false, for callers to return as their own result.
bool ReportError(const char* subject, const char* message);

// Prints the subject's first word and the message, then ends the process
// with the last system error as its status, as it stood before the printing
// (1 when there is none).
[[noreturn]] void FatalExit(const char* subject, const char* message);

// Writes the terminated text to standard error, outside the console output.
void PrintWarning(const char* text);

// Writes the name to standard error as PrintWarning does, with its control
// characters shown as '?' when standard error is a terminal.
void PrintWarningName(const char* name);

// Writes the number in decimal to standard error.
void PrintWarningCount(uint64_t count);

// The colours of a diff, as git gives them: a file's headers bold, a hunk's
// line numbers cyan, removed lines red, added lines green.
enum class Colour : uint8_t { Plain, Header, Range, Removed, Added };

// Takes the choice of --color. With auto, colour goes to a terminal only,
// and nowhere while NO_COLOR is set to a value that is not empty; on
// Windows only to a console that takes the escapes that colour text.
void ChooseColour(ColourChoice choice);

// Begins text of the colour, where the output in hand takes colour;
// Colour::Plain ends it. Without colour, nothing.
void PrintColour(Colour colour);

// Sends what is printed to the console given (opened for a question),
// whatever standard output is, until SendOutputBack; what standard output
// had gathered goes out first.
void SendOutputTo(sys::Handle console);
void SendOutputBack();

// Whether the run must handle no file after the one in hand: its output
// was lost, or it was told to stop (StopRun).
bool RunStops();

// The run handles no file after the one in hand, and ends as it would
// have after the last one.
void StopRun();
