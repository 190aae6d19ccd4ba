// Directory searches. A search reads the whole directory at once, keeps the
// entries that match the pattern and hands them out sorted by the bytes of
// their names, so that a run visits a tree in the same order every time.
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <algorithm>

#include "system/posix/os_calls.h"
#include "system/posix/posix_internal.h"
#include "system/posix/wildcard.h"

namespace {

struct Entry {
    uint32_t Attributes;
    uint32_t NameOffset;
    uint64_t VolumeSerialNumber;
    uint32_t FileIndexHigh;
    uint32_t FileIndexLow;
};

struct Search {
    Entry* Entries;
    uint32_t Count;
    uint32_t Capacity;
    char* Names;
    uint32_t NamesUsed;
    uint32_t NamesCapacity;
    uint32_t Next;
};

}  // namespace

// Doubling in 32 bits would wrap to 0 past 2^31 entries and never end. A
// search starts small: a walk keeps one open in each directory it is in,
// and a deep tree's directories hold a few entries each.
bool GrownCapacity(uint32_t capacity, uint32_t needed, size_t unit, uint32_t* grown) {
    uint64_t larger = capacity ? capacity * uint64_t{2} : 8;
    while (larger < needed) larger *= 2;
    if (larger > UINT32_MAX) larger = UINT32_MAX;
    if (larger > SIZE_MAX / unit) return false;
    *grown = static_cast<uint32_t>(larger);
    return true;
}

static bool Grow(void** block, uint32_t* capacity, uint32_t needed, size_t unit) {
    if (needed <= *capacity) return true;
    uint32_t larger = 0;
    if (!GrownCapacity(*capacity, needed, unit, &larger)) return false;
    void* fresh = Os.malloc(static_cast<size_t>(larger) * unit);
    if (!fresh) return false;
    if (*block) memcpy(fresh, *block, static_cast<size_t>(*capacity) * unit);
    Os.free(*block);
    *block = fresh;
    *capacity = larger;
    return true;
}

// A link is listed as a link whatever it leads to, dangling or not, and
// marked as a directory too when it leads to one, as Windows marks a
// directory link.
static void DescribeLink(int dirFd, const char* name, Entry* entry) {
    struct stat target;
    bool toDirectory = Os.fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    entry->Attributes = sys::AttributeReparsePoint;
    if (toDirectory) entry->Attributes |= sys::AttributeDirectory;
}

// Fills the entry's attributes, and a directory's identity, for the walk to
// check that it enters the very directory listed; false for what is not
// listed. FIFOs, sockets and devices are not: the Win32 file system has
// none.
static bool Describe(int dirFd, const struct dirent* dirent, Entry* entry) {
    if (dirent->d_type == DT_REG) {
        entry->Attributes = sys::FileAttributeNormal;
        return true;
    }
    if (dirent->d_type == DT_LNK) {
        DescribeLink(dirFd, dirent->d_name, entry);
        return true;
    }
    if (dirent->d_type != DT_DIR && dirent->d_type != DT_UNKNOWN) return false;
    if (dirent->d_type == DT_DIR && sys::IsDotOrDotDot(dirent->d_name)) {
        entry->Attributes = sys::AttributeDirectory;  // never entered: no identity needed
        return true;
    }
    struct stat info;
    if (Os.fstatat(dirFd, dirent->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(info.st_mode)) {
        DescribeLink(dirFd, dirent->d_name, entry);
    } else if (S_ISREG(info.st_mode)) {
        entry->Attributes = sys::FileAttributeNormal;
    } else if (S_ISDIR(info.st_mode)) {
        entry->Attributes = sys::AttributeDirectory;
        IdentityOf(info, &entry->VolumeSerialNumber, &entry->FileIndexHigh, &entry->FileIndexLow);
    } else {
        return false;
    }
    return true;
}

static bool AddEntry(Search* search, const char* name, Entry entry) {
    uint32_t length = static_cast<uint32_t>(strlen(name)) + 1;
    if (!Grow(reinterpret_cast<void**>(&search->Entries), &search->Capacity, search->Count + 1, sizeof(Entry)) ||
        !Grow(reinterpret_cast<void**>(&search->Names), &search->NamesCapacity, search->NamesUsed + length, 1))
        return false;
    memcpy(search->Names + search->NamesUsed, name, length);
    entry.NameOffset = search->NamesUsed;
    search->Entries[search->Count++] = entry;
    search->NamesUsed += length;
    return true;
}

static void FreeSearch(Search* search) {
    Os.free(search->Entries);
    Os.free(search->Names);
    Os.free(search);
}

// readdir tells its end from its failure only by errno; a listing cut short
// by a failure would pass over the files after it without a word.
static const struct dirent* ReadEntry(DIR* dir, bool* failed) {
    errno = 0;
    const struct dirent* entry = Os.readdir(dir);
    if (!entry && errno != 0) *failed = true;
    return entry;
}

// Reads the matching entries of one directory; false when it cannot be read
// or memory runs out, with the last error set.
static bool ListDirectory(Search* search, const char* directory, const char* pattern) {
    DIR* dir = Os.opendir(directory);
    if (!dir) {
        SetLastErrorFromErrno();
        return false;
    }
    bool ok = true, failed = false;
    while (const struct dirent* entry = ReadEntry(dir, &failed)) {
        if (strlen(entry->d_name) >= sys::MaxPath || !MatchWildcard(pattern, entry->d_name)) continue;
        Entry described = {};
        if (!Describe(Os.dirfd(dir), entry, &described)) continue;
        if (!AddEntry(search, entry->d_name, described)) {
            SetLastErrorCode(sys::ErrorNotEnoughMemory);
            ok = false;
            break;
        }
    }
    if (failed) {
        SetLastErrorFromErrno();
        ok = false;
    }
    Os.closedir(dir);
    return ok;
}

static void SortEntries(Search* search) {
    const char* names = search->Names;
    std::sort(search->Entries, search->Entries + search->Count, [names](const Entry& a, const Entry& b) {
        return strcmp(names + a.NameOffset, names + b.NameOffset) < 0;
    });
}

static void FillRecordFor(const Entry& entry, const char* name, sys::FindRecord* record) {
    record->Attributes = entry.Attributes;
    bool link = entry.Attributes & sys::AttributeReparsePoint;
    record->ReparseTag = link ? static_cast<uint32_t>(sys::IoReparseTagSymlink) : 0u;
    record->VolumeSerialNumber = entry.VolumeSerialNumber;
    record->FileIndexHigh = entry.FileIndexHigh;
    record->FileIndexLow = entry.FileIndexLow;
    strcpy(record->Name, name);
}

static void FillRecord(Search* search, sys::FindRecord* record) {
    const Entry& entry = search->Entries[search->Next++];
    FillRecordFor(entry, search->Names + entry.NameOffset, record);
}

// The directory is the part of the pattern before its last '/', the working
// directory when there is none; wildcards stand in the last part only.
sys::Handle sys::FindFirstFileA(const char* pattern, FindRecord* record) {
    char directory[LongestPath] = ".";
    const char* slash = strrchr(pattern, '/');
    if (slash) {
        size_t length = slash == pattern ? 1 : static_cast<size_t>(slash - pattern);
        if (length >= LongestPath) {
            SetLastErrorCode(ErrorFilenameExcedRange);
            return InvalidHandle;
        }
        memcpy(directory, pattern, length);
        directory[length] = '\0';
        pattern = slash + 1;
    }
    Search* search = static_cast<Search*>(Os.malloc(sizeof(Search)));
    if (!search) {
        SetLastErrorCode(ErrorNotEnoughMemory);
        return InvalidHandle;
    }
    memset(search, 0, sizeof *search);
    bool listed = ListDirectory(search, directory, pattern);
    if (!listed || search->Count == 0) {
        if (listed) SetLastErrorCode(ErrorFileNotFound);
        FreeSearch(search);
        return InvalidHandle;
    }
    SortEntries(search);
    FillRecord(search, record);
    return search;
}

int sys::FindNextFileA(Handle handle, FindRecord* record) {
    Search* search = static_cast<Search*>(handle);
    if (search->Next >= search->Count) {
        SetLastErrorCode(ErrorNoMoreFiles);
        return 0;
    }
    FillRecord(search, record);
    return 1;
}

// The listing keeps every entry of the directory; those the pattern does
// not match are dropped, in place, and the order stays.
sys::Handle sys::FindFirstFileAgainA(Handle handle, const char* pattern, FindRecord* record) {
    Search* search = static_cast<Search*>(handle);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < search->Count; ++i)
        if (MatchWildcard(pattern, search->Names + search->Entries[i].NameOffset))
            search->Entries[kept++] = search->Entries[i];
    search->Count = kept;
    search->Next = 0;
    if (kept == 0) {
        FreeSearch(search);
        SetLastErrorCode(ErrorFileNotFound);
        return InvalidHandle;
    }
    FillRecord(search, record);
    return search;
}

int sys::FindClose(Handle handle) {
    FreeSearch(static_cast<Search*>(handle));
    return 1;
}

// The entry as a search would list it; what a search never lists is a
// device to the program.
int sys::FindFileA(const char* name, FindRecord* record) {
    const char* slash = strrchr(name, '/');
    const char* last = slash ? slash + 1 : name;
    if (strlen(last) >= MaxPath) {
        SetLastErrorCode(ErrorFilenameExcedRange);
        return 0;
    }
    struct stat info;
    if (Os.fstatat(AT_FDCWD, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    Entry entry = {};
    if (S_ISLNK(info.st_mode)) {
        DescribeLink(AT_FDCWD, name, &entry);
    } else if (S_ISREG(info.st_mode)) {
        entry.Attributes = sys::FileAttributeNormal;
    } else if (S_ISDIR(info.st_mode)) {
        entry.Attributes = sys::AttributeDirectory;
        IdentityOf(info, &entry.VolumeSerialNumber, &entry.FileIndexHigh, &entry.FileIndexLow);
    } else {
        entry.Attributes = sys::AttributeDevice;
    }
    FillRecordFor(entry, last, record);
    return 1;
}
