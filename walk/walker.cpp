// The walk moves the process's working directory through the tree, so that
// every file is opened by its bare name. A subdirectory is entered only when
// it is, at that moment, the real directory the listing saw: it is opened
// without following a link, checked against the listing, and entered by that
// handle. The walk comes back to the very directory it left, by the handle
// kept for it, whatever was renamed or swapped meanwhile; a way back that
// fails ends the run, since going on would handle another directory's files.
// Links are never entered: a link to an ancestor would never end, and one to
// elsewhere would lead out of the tree.
#include <cstring>

#include "app/run_state.h"
#include "console/console.h"
#include "rewrite/blocks.h"
#include "walk/walk.h"

// Shared for reading and writing but not for deleting: on Windows nobody can
// rename or remove the directory while the walk holds it.
sys::Handle OpenDirectory(const char* path, bool followLink) {
    uint32_t flags = sys::FileFlagBackupSemantics;
    if (!followLink) flags |= sys::FileFlagOpenReparsePoint;
    return sys::CreateFileA(path, 0, sys::FileShareRead | sys::FileShareWrite, nullptr, sys::OpenExisting, flags,
                            nullptr);
}

static bool IsSubdirectoryToWalk(const sys::FindRecord& record) {
    return (record.Attributes & sys::AttributeDirectory) && !sys::IsLink(record) && !sys::IsDotOrDotDot(record.Name);
}

// The subdirectories of one directory that an exclude pattern matches, each
// name ended by a zero byte. An excluded name is matched the way a mask is:
// by a search for the pattern in the directory being walked, one search per
// pattern and directory, so that a directory of many subdirectories is not
// listed again for each of them.
struct ExcludedNames {
    char* Names;
    uint32_t Length;
    uint32_t Capacity;
};

static void MakeRoom(ExcludedNames* excluded, uint64_t needed) {
    if (needed <= excluded->Capacity) return;
    uint64_t capacity = excluded->Capacity ? excluded->Capacity : PathBufferSize;
    while (capacity < needed) capacity *= 2;
    char* names = reinterpret_cast<char*>(AllocateBlock(capacity));
    if (excluded->Names) {
        memcpy(names, excluded->Names, excluded->Length);
        sys::GlobalFree(excluded->Names);
    }
    excluded->Names = names;
    excluded->Capacity = static_cast<uint32_t>(capacity);
}

static void AddExcludedName(ExcludedNames* excluded, const char* name) {
    uint32_t length = static_cast<uint32_t>(strlen(name)) + 1;
    MakeRoom(excluded, static_cast<uint64_t>(excluded->Length) + length);
    memcpy(excluded->Names + excluded->Length, name, length);
    excluded->Length += length;
}

static void FindExcludedNames(const RunOptions& options, ExcludedNames* excluded) {
    const char* end = options.ExcludePatterns + options.ExcludeLength;
    for (const char* pattern = options.ExcludePatterns; pattern < end; pattern += strlen(pattern) + 1) {
        sys::FindRecord record;
        sys::Handle search = sys::FindFirstFileA(pattern, &record);
        if (search == sys::InvalidHandle) continue;
        do {
            if (IsSubdirectoryToWalk(record)) AddExcludedName(excluded, record.Name);
        } while (sys::FindNextFileA(search, &record));
        sys::FindClose(search);
    }
}

static bool IsExcluded(const ExcludedNames& excluded, const char* name) {
    for (uint32_t at = 0; at < excluded.Length; at += static_cast<uint32_t>(strlen(excluded.Names + at)) + 1)
        if (strcmp(excluded.Names + at, name) == 0) return true;
    return false;
}

static bool HasIdentity(const sys::FindRecord& record) {
    return record.VolumeSerialNumber != 0 || record.FileIndexHigh != 0 || record.FileIndexLow != 0;
}

// The directory opened must be the one listed, where the listing tells its
// identity; on Windows it does not, and there the handle held keeps the
// directory from being replaced.
static bool IsListedDirectory(sys::Handle directory, const sys::FindRecord* listed) {
    sys::FileInformation opened;
    if (!sys::GetFileInformationByHandle(directory, &opened) || !(opened.Attributes & sys::AttributeDirectory))
        return false;
    if (!listed || !HasIdentity(*listed)) return true;
    return opened.VolumeSerialNumber == listed->VolumeSerialNumber &&
           opened.FileIndexHigh == listed->FileIndexHigh && opened.FileIndexLow == listed->FileIndexLow;
}

// Enters the directory and gives its handle, kept for the way back to it.
// The start directory (nothing listed it) may be reached through a link the
// user named. When the directory cannot be entered it is reported, the
// working directory stays, and the handle is invalid.
static sys::Handle EnterDirectory(const char* directory, const sys::FindRecord* listed) {
    sys::Handle handle = OpenDirectory(directory, listed == nullptr);
    if (handle != sys::InvalidHandle) {
        if (IsListedDirectory(handle, listed) && sys::SetCurrentDirectoryByHandle(handle, directory)) return handle;
        sys::CloseHandle(handle);
    }
    ReportError(directory, MessageCantEnterDirectory);
    return sys::InvalidHandle;
}

static void ReturnTo(sys::Handle directory, const char* name) {
    if (!sys::SetCurrentDirectoryByHandle(directory, "..")) FatalExit(name, MessageCantReturnToDirectory);
}

// A search that finds nothing fails with "file not found" (Windows may say
// "no more files"); any other failure means that the directory could not be
// read. True when the directory is readable; false when it is not, reported.
static bool ReadableElseReported(const char* directory) {
    uint32_t error = sys::GetLastError();
    if (error == sys::ErrorFileNotFound || error == sys::ErrorNoMoreFiles) return true;
    return ReportError(directory, MessageCantReadDirectory);
}

static bool EnterAndWalk(const char* directory, const sys::FindRecord* listed, RewriteRun* run);

// Walks each subdirectory of the working directory, which is here and
// called name; false when its listing failed, reported. The entry is
// checked and its name copied before anything overwrites them: the deeper
// levels share NameBuffer and FindRecord.
static bool WalkSubdirectories(sys::Handle here, const char* name, RewriteRun* run) {
    char subdirectory[NameBufferSize];
    ExcludedNames excluded = {};
    FindExcludedNames(*run->Options, &excluded);
    bool listedWhole = true;
    State.SearchHandle = sys::FindFirstFileA("*.*", &State.FindRecord);
    if (State.SearchHandle == sys::InvalidHandle) {
        listedWhole = ReadableElseReported(name);
    } else {
        do {
            CopyBounded(State.FindRecord.Name, State.NameBuffer, NameBufferSize);
            if (!IsSubdirectoryToWalk(State.FindRecord) || IsExcluded(excluded, State.NameBuffer)) continue;
            CopyBounded(State.NameBuffer, subdirectory, NameBufferSize);
            if (EnterAndWalk(subdirectory, &State.FindRecord, run)) ReturnTo(here, name);
        } while (sys::FindNextFileA(State.SearchHandle, &State.FindRecord));
        sys::FindClose(State.SearchHandle);
    }
    if (excluded.Names) sys::GlobalFree(excluded.Names);
    return listedWhole;
}

// True when the directory was entered. A directory whose listing failed is
// reported once, although its files' search fails too.
static bool EnterAndWalk(const char* directory, const sys::FindRecord* listed, RewriteRun* run) {
    sys::Handle callerSearch = State.SearchHandle;
    sys::Handle here = EnterDirectory(directory, listed);
    if (here == sys::InvalidHandle) return false;
    bool listedWhole = !State.Recursive || WalkSubdirectories(here, directory, run);
    if (!ProcessFiles(State.PatternBuffer, run) && listedWhole) ReadableElseReported(directory);
    sys::CloseHandle(here);
    State.SearchHandle = callerSearch;
    return true;
}

bool WalkDirectory(const char* directory, RewriteRun* run) { return EnterAndWalk(directory, nullptr, run); }
