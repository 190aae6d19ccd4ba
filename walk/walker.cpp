// The walk moves the process's working directory: it enters each
// subdirectory by its bare name and comes back with "..", so every file is
// opened by its bare name. Links to directories are not entered: ".." after
// one leads to the link target's parent, and a link to an ancestor would
// never end.
#include "app/run_state.h"
#include "console/console.h"
#include "rewrite/files.h"
#include "walk/walk.h"

static bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

static bool IsSubdirectoryToWalk(const sys::FindRecord& record) {
    return (record.Attributes & sys::AttributeDirectory) && !(record.Attributes & sys::AttributeReparsePoint) &&
           !IsDotOrDotDot(record.Name);
}

// The name in NameBuffer is used to enter the subdirectory before anything
// overwrites it; the deeper levels share NameBuffer and FindRecord.
static void WalkSubdirectories() {
    State.SearchHandle = sys::FindFirstFileA("*.*", &State.FindRecord);
    if (State.SearchHandle == sys::InvalidHandle) return;
    do {
        CopyBounded(State.FindRecord.Name, State.NameBuffer, PathBufferSize);
        if (IsSubdirectoryToWalk(State.FindRecord) && WalkDirectory(State.NameBuffer))
            sys::SetCurrentDirectoryA("..");
    } while (sys::FindNextFileA(State.SearchHandle, &State.FindRecord));
    sys::FindClose(State.SearchHandle);
}

bool WalkDirectory(const char* directory) {
    sys::Handle callerSearch = State.SearchHandle;
    if (!sys::SetCurrentDirectoryA(directory)) return ReportError(directory, MessageCantEnterDirectory);
    if (State.Recursive) WalkSubdirectories();
    ProcessFiles(State.PatternBuffer);
    State.SearchHandle = callerSearch;
    return true;
}
