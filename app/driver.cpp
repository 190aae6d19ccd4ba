#include "app/driver.h"

#include "app/run_state.h"
#include "cmdline/parser.h"
#include "console/console.h"
#include "walk/walk.h"

// A cut command line could end inside a -dest value and write its shortened
// bytes into every file, so a line that does not fit ends the run instead.
static void TakeCommandLine() {
    uint32_t copied = CopyBounded(sys::GetCommandLineA(), State.CommandBuffer, PathBufferSize);
    if (State.CommandBuffer[copied - 1] != '\0') FatalExit("", MessageCommandLineTooLong);
}

static void ResolveAndWalk() {
    CopyBounded(State.NameBuffer, State.PatternBuffer, PathBufferSize);
    if (ResolveTarget()) WalkDirectory(State.DirectoryBuffer);
}

void RunProgram() {
    sys::GetCurrentDirectoryA(PathBufferSize, State.StartDirectory);
    State.OutputHandle = sys::GetStdHandle(sys::StdOutputHandle);
    PrintText(BannerText);
    TakeCommandLine();
    if (ParseCommandLine(State.CommandBuffer) == ParseResult::WorkToDo) ResolveAndWalk();
    sys::SetCurrentDirectoryA(State.StartDirectory);
    sys::ExitProcess(State.ExitCode);
}
