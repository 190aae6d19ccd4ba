// The walk moves the process's working directory through the tree, so that
// every file is opened by its bare name. A subdirectory is entered only when
// it is, at that moment, the real directory the listing saw: it is opened
// without following a link, checked against the listing, and entered by that
// handle. Links are never entered: a link to an ancestor would never end, and
// one to elsewhere would lead out of the tree.
//
// The walk keeps its levels in an array of its own rather than on the
// program stack, so that only memory bounds the depth of a tree, and it comes
// back to a parent by "..", checked against the identity the parent was
// entered with, rather than by a handle kept for it. Each level keeps its
// listing, which gives first its subdirectories and then, for the level's
// files, the entries the pattern matches: on POSIX the search reads a
// directory whole at once and holds no descriptor, so the levels above the
// one the walk is in hold none, and each directory is read once; on Windows
// each keeps its directory search open, a handle the system does not
// ration as POSIX rations descriptors.
// A way back that fails, or leads elsewhere because the tree was moved
// meanwhile, ends the run, since going on would handle another directory's
// files.
#include <cstring>

#include "base/run_state.h"
#include "console/console.h"
#include "console/memory.h"
#include "walk/walk.h"

// Shared for reading and writing but not for deleting: on Windows nobody can
// rename or remove the directory while it is held, from its check until the
// walk has entered it.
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
    uint8_t* Names;
    uint64_t Length;
    uint64_t Capacity;
};

static void AddExcludedName(ExcludedNames* excluded, const char* name) {
    size_t length = strlen(name) + 1;
    GrowBlock(&excluded->Names, &excluded->Capacity, excluded->Length, excluded->Length + length);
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
    const char* names = reinterpret_cast<const char*>(excluded.Names);
    for (uint64_t at = 0; at < excluded.Length; at += strlen(names + at) + 1)
        if (strcmp(names + at, name) == 0) return true;
    return false;
}

namespace {

// What names a directory whatever path leads to it.
struct Identity {
    uint64_t Volume;
    uint32_t IndexHigh;
    uint32_t IndexLow;
};

// One directory of the walk: its own listing and the entry the listing is
// at, the identity it was entered with, and the names excluded in it.
struct Level {
    sys::Handle Listing;  // invalid when there is none; handed to the files once read through
    bool FirstEntryUnseen;
    bool SubdirectoriesSeen;
    sys::FindRecord Entry;
    Identity Entered;
    ExcludedNames Excluded;
    bool ListedWhole;
    uint64_t PathLength;  // of its path from the run's start, in the walk's Path
};

// Path holds the path from the run's start to the deepest level, terminated,
// for the lines that name a file by it: the mask's directory as typed, then
// each level's name.
struct Walk {
    Level* Levels;
    uint64_t Depth;
    uint64_t Capacity;  // in bytes
    const char* StartName;
    uint8_t* Path;
    uint64_t PathLength;
    uint64_t PathCapacity;
};

}  // namespace

// The start directory goes by the name reports give it, each other one by
// its entry in its parent's listing.
static const char* LevelName(const Walk& walk, uint64_t index) {
    return index == 0 ? walk.StartName : walk.Levels[index - 1].Entry.Name;
}

static Level* PushLevel(Walk* walk) {
    uint8_t* levels = reinterpret_cast<uint8_t*>(walk->Levels);
    GrowBlock(&levels, &walk->Capacity, walk->Depth * sizeof(Level), (walk->Depth + 1) * sizeof(Level));
    walk->Levels = reinterpret_cast<Level*>(levels);
    Level* level = &walk->Levels[walk->Depth++];
    *level = Level{};
    level->Listing = sys::InvalidHandle;
    level->ListedWhole = true;
    level->PathLength = walk->PathLength;
    return level;
}

// Puts name at the end of the walk's path, after the path of the level
// being left behind.
static void AppendToPath(Walk* walk, const char* name) {
    uint64_t length = walk->PathLength;
    size_t nameLength = strlen(name);
    GrowBlock(&walk->Path, &walk->PathCapacity, length, length + nameLength + 2);
    if (length != 0 && !IsPathSeparator(static_cast<char>(walk->Path[length - 1])))
        walk->Path[length++] = static_cast<uint8_t>(sys::PathSeparators[0]);
    memcpy(walk->Path + length, name, nameLength + 1);
    walk->PathLength = length + nameLength;
}

static bool HasIdentity(const sys::FindRecord& record) {
    return record.VolumeSerialNumber != 0 || record.FileIndexHigh != 0 || record.FileIndexLow != 0;
}

static bool SameIdentity(const Identity& a, const Identity& b) {
    return a.Volume == b.Volume && a.IndexHigh == b.IndexHigh && a.IndexLow == b.IndexLow;
}

static bool NotTheDirectory() {
    sys::SetLastError(sys::ErrorPathNotFound);
    return false;
}

// Takes the identity of a directory; false, with the last error set, when
// it is no directory or not the one expected, where the caller knows what
// to expect.
static bool IsExpected(const sys::FileInformation& found, const Identity* expected, Identity* identity) {
    *identity = Identity{found.VolumeSerialNumber, found.FileIndexHigh, found.FileIndexLow};
    if (!(found.Attributes & sys::AttributeDirectory)) return NotTheDirectory();
    return !expected || SameIdentity(*expected, *identity) || NotTheDirectory();
}

static bool IsExpectedDirectory(sys::Handle directory, const Identity* expected, Identity* found) {
    sys::FileInformation opened;
    return sys::GetFileInformationByHandle(directory, &opened) && IsExpected(opened, expected, found);
}

// The directory opened must be the one listed, where the listing tells its
// identity; on Windows it does not, and there SetCurrentDirectoryByHandle
// checks that the directory entered is the one held. The start directory
// (nothing listed it) may be reached through a link the user named.
static bool Enter(const char* path, const sys::FindRecord* listed, Identity* entered) {
    sys::Handle handle = OpenDirectory(path, listed == nullptr);
    if (handle == sys::InvalidHandle) return false;
    Identity expected = {};
    if (listed) expected = Identity{listed->VolumeSerialNumber, listed->FileIndexHigh, listed->FileIndexLow};
    bool checked = listed && HasIdentity(*listed);
    bool done = IsExpectedDirectory(handle, checked ? &expected : nullptr, entered) &&
                sys::SetCurrentDirectoryByHandle(handle, path);
    sys::CloseHandle(handle);
    return done;
}

// The way back is checked once taken: a parent that is not the one left
// ends the run where it led, before anything there is touched.
static void ReturnTo(const Walk& walk, uint64_t index) {
    sys::FileInformation reached;
    Identity found;
    if (sys::SetCurrentDirectoryToParent(&reached) && IsExpected(reached, &walk.Levels[index].Entered, &found))
        return;
    FatalExit(LevelName(walk, index), MessageCantReturnToDirectory);
}

static void ReportNotEntered(const char* directory) {
    ReportError(directory, NamingTheCause(MessageCantEnterDirectory, MessageCantEnterDirectoryTooManyFiles,
                                          MessageCantEnterDirectoryNoMemory));
}

// A search that finds nothing fails with "file not found" (Windows may say
// "no more files"); any other failure means that the directory could not be
// read. True when the directory is readable; false when it is not, reported.
static bool ReadableElseReported(const char* directory) {
    uint32_t error = sys::GetLastError();
    if (error == sys::ErrorFileNotFound || error == sys::ErrorNoMoreFiles) return true;
    return ReportError(directory, NamingTheCause(MessageCantReadDirectory, MessageCantReadDirectoryTooManyFiles,
                                                 MessageCantReadDirectoryNoMemory));
}

// Adds the directory just entered as the deepest level and, with -R, opens
// its listing of subdirectories.
static void AddLevel(Walk* walk, const Identity& entered, const RunOptions& options) {
    Level* level = PushLevel(walk);
    level->Entered = entered;
    if (!State.Recursive) return;
    FindExcludedNames(options, &level->Excluded);
    level->Listing = sys::FindFirstFileA("*.*", &level->Entry);
    if (level->Listing == sys::InvalidHandle)
        level->ListedWhole = ReadableElseReported(LevelName(*walk, walk->Depth - 1));
    else
        level->FirstEntryUnseen = true;
}

// Moves the level's listing on to its next subdirectory to walk; false
// when there is none left, or when the run stops (its output was lost, or
// it was told to quit). The listing stays for the level's files.
static bool NextSubdirectory(Level* level) {
    while (level->Listing != sys::InvalidHandle && !level->SubdirectoriesSeen) {
        if (RunStops() || (!level->FirstEntryUnseen && !sys::FindNextFileA(level->Listing, &level->Entry))) {
            level->SubdirectoriesSeen = true;
            return false;
        }
        level->FirstEntryUnseen = false;
        if (IsSubdirectoryToWalk(level->Entry) && !IsExcluded(level->Excluded, level->Entry.Name)) return true;
    }
    return false;
}

// The journal's folder is never walked: rewriting a journal would take
// away what puts a killed run's files back.
static bool IsJournalFolder(const RewriteRun& run, const Identity& entered) {
    return run.Records && run.Records->FolderVolume == entered.Volume &&
           run.Records->FolderIndex == (uint64_t{entered.IndexHigh} << 32 | entered.IndexLow);
}

static void EnterSubdirectory(Walk* walk, const RewriteRun& run) {
    const Level& parent = walk->Levels[walk->Depth - 1];
    Identity entered;
    if (!Enter(parent.Entry.Name, &parent.Entry, &entered)) {
        ReportNotEntered(parent.Entry.Name);
        return;
    }
    if (IsJournalFolder(run, entered)) return ReturnTo(*walk, walk->Depth - 1);
    const RunOptions& options = *run.Options;
    walk->PathLength = parent.PathLength;
    AppendToPath(walk, parent.Entry.Name);
    AddLevel(walk, entered, options);
}

// Handles the deepest level's files, from its listing where it has one,
// and goes back to its parent. A directory whose listing failed is
// reported once, although its files' search fails too.
static void FinishLevel(Walk* walk, RewriteRun* run) {
    uint64_t index = walk->Depth - 1;
    Level* level = &walk->Levels[index];
    walk->Path[level->PathLength] = '\0';
    run->RelativeDirectory = reinterpret_cast<const char*>(walk->Path);
    sys::Handle listing = level->Listing;
    level->Listing = sys::InvalidHandle;
    if (RunStops()) {
        if (listing != sys::InvalidHandle) sys::FindClose(listing);
    } else if (!ProcessFiles(State.PatternBuffer, listing, run) && level->ListedWhole) {
        ReadableElseReported(LevelName(*walk, index));
    }
    if (level->Excluded.Names) sys::GlobalFree(level->Excluded.Names);
    walk->Depth = index;
    if (index > 0) ReturnTo(*walk, index - 1);
}

bool WalkDirectory(const char* path, const char* shown, RewriteRun* run) {
    Identity entered;
    if (!Enter(path, nullptr, &entered)) {
        ReportNotEntered(shown);
        return false;
    }
    Walk walk = {nullptr, 0, 0, shown, nullptr, 0, 0};
    AppendToPath(&walk, run->RelativeDirectory);
    AddLevel(&walk, entered, *run->Options);
    while (walk.Depth > 0) {
        if (NextSubdirectory(&walk.Levels[walk.Depth - 1]))
            EnterSubdirectory(&walk, *run);
        else
            FinishLevel(&walk, run);
    }
    sys::GlobalFree(walk.Levels);
    sys::GlobalFree(walk.Path);
    run->RelativeDirectory = "";
    return true;
}
