// Records are laid out in little-endian order whatever the processor, so
// that a journal reads the same on every machine:
//
//   magic "BRJR" (u32), version (u16), kind (u16), file number (u32),
//   0 (u32), payload length (u64), checksum of the 24 bytes before it and
//   of the payload (u64), then the payload.
//
// A record is read only when all of it is there and its checksum agrees:
// a record torn by a killed run or a lost disk block is never applied, and
// nothing after it is read.
#include "rewrite/journal.h"

#include <string.h>

#include "base/run_state.h"
#include "console/console.h"
#include "console/memory.h"
#include "rewrite/checksum.h"

namespace {

const uint32_t RecordMagic = 0x524A5242;  // "BRJR"
const uint16_t RecordVersion = 1;
const uint32_t HeaderSize = 32;
const uint32_t ChecksummedHeader = 24;

void Put16(uint8_t* at, uint16_t value) {
    for (int i = 0; i < 2; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put64(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t Get(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

}  // namespace

// The folder. Only the variable's value names it: nothing of the command
// line or the files does.

static bool TakeVariable(const char* name, char* into, uint32_t size) {
    uint32_t length = sys::GetEnvironmentVariableA(name, into, size);
    return length != 0 && length < size;
}

static bool Append(char* path, const char* more) {
    size_t length = strlen(path), added = strlen(more);
    if (length + added + 1 > JournalPathSize) return false;
    memcpy(path + length, more, added + 1);
    return true;
}

static bool FolderFromEnvironment(char* folder) {
    if (TakeVariable("BRELVAN_JOURNAL_DIR", folder, JournalPathSize)) return true;
#ifdef _WIN32
    return TakeVariable("LOCALAPPDATA", folder, JournalPathSize) && Append(folder, "\\brelvan");
#else
    if (TakeVariable("XDG_STATE_HOME", folder, JournalPathSize) && folder[0] == '/')
        return Append(folder, "/brelvan");
    return TakeVariable("HOME", folder, JournalPathSize) && Append(folder, "/.local/state/brelvan");
#endif
}

// Makes each missing folder of the path, from the top down; those that
// exist stay as they are.
static void MakeFolders(char* path) {
    for (char* at = path + 1; *at != '\0'; ++at) {
        if (!IsPathSeparator(*at) || IsPathSeparator(at[-1]) || at[-1] == ':') continue;
        char separator = *at;
        *at = '\0';
        sys::CreateDirectoryA(path, nullptr);
        *at = separator;
    }
    sys::CreateDirectoryA(path, nullptr);
}

// Opened without following a link at its end: a link in the folder's place
// fails to open on POSIX, and shows as a reparse point on Windows.
static bool FolderIsPrivate(Journal* journal) {
    const char* path = journal->Folder;
    sys::Handle folder = sys::CreateFileA(path, 0, sys::FileShareRead | sys::FileShareWrite, nullptr,
                                          sys::OpenExisting,
                                          sys::FileFlagBackupSemantics | sys::FileFlagOpenReparsePoint, nullptr);
    if (folder == sys::InvalidHandle) return false;
    sys::FileInformation information = {};
    bool isPrivate = sys::GetFileInformationByHandle(folder, &information) &&
                     (information.Attributes & sys::AttributeDirectory) &&
                     !(information.Attributes & sys::AttributeReparsePoint) && sys::IsPrivateToUser(folder);
    sys::CloseHandle(folder);
    journal->FolderVolume = information.VolumeSerialNumber;
    journal->FolderIndex = uint64_t{information.FileIndexHigh} << 32 | information.FileIndexLow;
    return isPrivate;
}

static void SayNoJournal(const char* folder, const char* why) {
    PrintWarning("brelvan: ");
    if (folder[0] != '\0') {
        PrintWarning(folder);
        PrintWarning(": ");
    }
    PrintWarning(why);
    PrintWarning("; files are written without a journal\r\n");
}

bool FindJournalFolder(Journal* journal) {
    journal->Usable = 0;
    if (!FolderFromEnvironment(journal->Folder)) {
        journal->Folder[0] = '\0';
        SayNoJournal("", "no folder for the journal (set BRELVAN_JOURNAL_DIR, or HOME)");
        return false;
    }
    MakeFolders(journal->Folder);
    bool usable = FolderIsPrivate(journal);
    sys::SetLastError(0);  // a folder that was there already is no failure of the run's
    if (!usable) {
        SayNoJournal(journal->Folder, "not a private folder (missing, a link, another user's, or writable by others)");
        return false;
    }
    journal->Usable = 1;
    return true;
}

// The run's own journal file, made new, locked for the run's whole life:
// a journal no run holds is one a killed run left behind.
static bool NameRunJournal(Journal* journal, uint32_t attempt) {
    char number[24];
    journal->Name[0] = '\0';
    const char separator[2] = {sys::PathSeparators[0], '\0'};
    if (!Append(journal->Name, journal->Folder) || !Append(journal->Name, separator) ||
        !Append(journal->Name, "run-"))
        return false;
    uint32_t parts[2] = {sys::GetCurrentProcessId(), attempt};
    for (int i = 0; i < 2; ++i) {
        char* end = number + sizeof number - 1;
        *end = '\0';
        uint32_t value = parts[i];
        do {
            *--end = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        if (!Append(journal->Name, end) || !Append(journal->Name, i == 0 ? "-" : ".journal")) return false;
    }
    return true;
}

static bool LockWhole(sys::Handle file, uint32_t flags) {
    sys::Overlapped whole = {};
    return sys::LockFileEx(file, flags | sys::LockfileFailImmediately, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole) != 0;
}

static bool HasFile(const Journal& journal) {
    return journal.File != nullptr && journal.File != sys::InvalidHandle;
}

static bool CreateRunJournal(Journal* journal) {
    for (uint32_t attempt = 0; attempt < 100 && NameRunJournal(journal, attempt); ++attempt) {
        journal->File = sys::CreateFileA(journal->Name, sys::GenericRead | sys::GenericWrite,
                                         sys::FileShareRead | sys::FileShareWrite | sys::FileShareDelete, nullptr,
                                         sys::CreateNew, sys::FileAttributeNormal, nullptr);
        if (journal->File != sys::InvalidHandle) break;
        uint32_t error = sys::GetLastError();
        if (error != sys::ErrorAlreadyExists && error != sys::ErrorFileExists) return false;
    }
    if (!HasFile(*journal)) return false;
    if (LockWhole(journal->File, sys::LockfileExclusiveLock) && sys::IsPrivateToUser(journal->File)) return true;
    sys::CloseHandle(journal->File);
    sys::DeleteFileA(journal->Name);
    journal->File = nullptr;
    return false;
}

static bool IsAbsolute(const char* path) {
    return IsPathSeparator(path[0]) || (path[0] != '\0' && path[1] == ':' && IsPathSeparator(':'));
}

static void AppendPart(Journal* journal, uint64_t* length, const char* part) {
    if (part[0] == '\0') return;
    uint64_t added = strlen(part);
    GrowBlock(&journal->FilePath, &journal->FilePathCapacity, *length, *length + added + 2);
    char* path = reinterpret_cast<char*>(journal->FilePath);
    if (*length != 0 && !IsPathSeparator(path[*length - 1])) path[(*length)++] = sys::PathSeparators[0];
    memcpy(path + *length, part, added + 1);
    *length += added;
}

// A path too long for the system to tell cannot be recorded.
static const char* PathTheSystemTells(Journal* journal, sys::Handle handle) {
    uint32_t size = JournalPathSize;
    for (int attempt = 0; attempt < 2; ++attempt) {
        GrowBlock(&journal->FilePath, &journal->FilePathCapacity, 0, size);
        size = sys::GetFinalPathNameByHandleA(handle, reinterpret_cast<char*>(journal->FilePath),
                                              static_cast<uint32_t>(journal->FilePathCapacity), 0);
        if (size == 0) return nullptr;
        if (size < journal->FilePathCapacity) return reinterpret_cast<const char*>(journal->FilePath);
    }
    return nullptr;
}

const char* JournalPathOf(Journal* journal, const char* start, const char* relative, const char* name,
                          sys::Handle handle) {
    uint64_t length = 0;
    if (!IsAbsolute(relative)) {
        if (start[0] == '\0') return PathTheSystemTells(journal, handle);
        AppendPart(journal, &length, start);
    }
    AppendPart(journal, &length, relative);
    AppendPart(journal, &length, name);
    return reinterpret_cast<const char*>(journal->FilePath);
}

// Records are made in the journal's memory, then written together.

static uint8_t* MakeRoom(Journal* journal, uint64_t bytes) {
    GrowBlock(&journal->Records, &journal->RecordsCapacity, journal->RecordsLength, journal->RecordsLength + bytes);
    uint8_t* at = journal->Records + journal->RecordsLength;
    journal->RecordsLength += bytes;
    return at;
}

// A record's header goes in front of a payload of payloadLength bytes,
// which the caller puts right after it; SealRecord then sums it.
static uint8_t* StartRecord(Journal* journal, RecordKind kind, uint32_t number, uint64_t payloadLength) {
    uint8_t* header = MakeRoom(journal, HeaderSize + payloadLength);
    Put32(header, RecordMagic);
    Put16(header + 4, RecordVersion);
    Put16(header + 6, static_cast<uint16_t>(kind));
    Put32(header + 8, number);
    Put32(header + 12, 0);
    Put64(header + 16, payloadLength);
    return header;
}

static void SealRecord(uint8_t* header) {
    uint64_t payloadLength = Get(header + 16, 8);
    uint64_t sum = Checksum(header + HeaderSize, static_cast<size_t>(payloadLength),
                            Checksum(header, ChecksummedHeader));
    Put64(header + 24, sum);
}

static void MakeFileRecord(Journal* journal, JournaledFile* file) {
    file->Number = ++journal->Files;
    uint32_t pathLength = static_cast<uint32_t>(strlen(file->Path));
    // The path keeps its terminator, so that it is read back as it stands.
    uint8_t* header = StartRecord(journal, RecordKind::File, file->Number, 48 + uint64_t{pathLength} + 1);
    uint8_t* payload = header + HeaderSize;
    const uint64_t fields[5] = {file->Volume, file->Index, file->OldSize, file->OldWriteTime, file->OldChangeTime};
    for (int i = 0; i < 5; ++i) Put64(payload + 8 * i, fields[i]);
    Put32(payload + 40, pathLength);
    Put32(payload + 44, 0);
    memcpy(payload + 48, file->Path, pathLength + 1);
    SealRecord(header);
}

// The old bytes a write of count bytes at offset overwrites: those within
// the old size.
static uint64_t OldBytesUnder(const JournaledFile& file, uint64_t offset, uint64_t count) {
    if (offset >= file.OldSize) return 0;
    return file.OldSize - offset < count ? file.OldSize - offset : count;
}

static void MakePieceRecord(Journal* journal, const JournaledFile& file, const uint8_t* original, uint64_t offset,
                            const uint8_t* bytes, size_t count) {
    uint64_t oldLength = OldBytesUnder(file, offset, count);
    uint8_t* header = StartRecord(journal, RecordKind::Piece, file.Number, 40 + oldLength);
    uint8_t* payload = header + HeaderSize;
    const uint8_t* old = original + offset;
    const uint64_t fields[5] = {offset, count, oldLength, Checksum(old, static_cast<size_t>(oldLength)),
                                Checksum(bytes, count)};
    for (int i = 0; i < 5; ++i) Put64(payload + 8 * i, fields[i]);
    memcpy(payload + 40, old, static_cast<size_t>(oldLength));
    SealRecord(header);
}

// A shorter content drops the old bytes past its end: they go into its end
// record.
static void MakeEndRecord(Journal* journal, JournaledFile* file, const uint8_t* original, uint64_t length) {
    uint64_t tailLength = length < file->OldSize ? file->OldSize - length : 0;
    const uint8_t* tail = original + (tailLength != 0 ? length : 0);
    uint8_t* header = StartRecord(journal, RecordKind::End, file->Number, 24 + tailLength);
    uint8_t* payload = header + HeaderSize;
    Put64(payload, length);
    Put64(payload + 8, tailLength);
    Put64(payload + 16, Checksum(tail, static_cast<size_t>(tailLength)));
    memcpy(payload + 24, tail, static_cast<size_t>(tailLength));
    SealRecord(header);
    file->Ended = 1;
}

// Writes the records made, done records waiting included. A write that
// fails is cut off again, so that the next records follow whole ones; when
// even that fails, the journal takes no more records. The done records
// stay for the next try.
static bool WriteRecords(Journal* journal, uint64_t waitingDone) {
    if (journal->RecordsLength == 0) return true;
    if (journal->Broken || (!HasFile(*journal) && !CreateRunJournal(journal))) {
        journal->Broken = 1;
        journal->RecordsLength = waitingDone;
        return false;
    }
    uint64_t written = 0;
    bool whole = true;
    while (whole && written < journal->RecordsLength) {
        uint64_t left = journal->RecordsLength - written;
        uint32_t part = static_cast<uint32_t>(left < (1u << 30) ? left : (1u << 30));
        uint32_t done = 0;
        whole = sys::WriteFile(journal->File, journal->Records + written, part, &done, nullptr) && done == part;
        written += done;
    }
    if (whole && journal->Durable) whole = sys::FlushFileBuffers(journal->File) != 0;
    if (whole) {
        journal->Length += written;
        journal->RecordsLength = 0;
        return true;
    }
    int32_t high = static_cast<int32_t>(journal->Length >> 32);
    bool cut = sys::SetFilePointer(journal->File, static_cast<int32_t>(journal->Length), &high, sys::FileBegin) !=
                   sys::InvalidFileSize &&
               sys::SetEndOfFile(journal->File);
    if (!cut) journal->Broken = 1;
    journal->RecordsLength = waitingDone;
    return false;
}

bool RecordPiece(Journal* journal, JournaledFile* file, const uint8_t* original, uint64_t offset,
                 const uint8_t* bytes, size_t count, bool last, uint64_t length) {
    uint64_t waitingDone = journal->RecordsLength;
    uint32_t number = file->Number;
    if (number == 0) MakeFileRecord(journal, file);
    MakePieceRecord(journal, *file, original, offset, bytes, count);
    if (last) MakeEndRecord(journal, file, original, length);
    if (WriteRecords(journal, waitingDone)) return true;
    file->Number = number;
    file->Ended = 0;
    return false;
}

bool RecordEnd(Journal* journal, JournaledFile* file, const uint8_t* original, uint64_t length) {
    uint64_t waitingDone = journal->RecordsLength;
    uint32_t number = file->Number;
    if (number == 0) MakeFileRecord(journal, file);
    MakeEndRecord(journal, file, original, length);
    if (WriteRecords(journal, waitingDone)) return true;
    file->Number = number;
    file->Ended = 0;
    return false;
}

void RecordDone(Journal* journal, JournaledFile* file, bool newContent) {
    uint8_t* header = StartRecord(journal, RecordKind::Done, file->Number, 8);
    bool changed = newContent && !file->Restoring;
    Put64(header + HeaderSize, changed ? 1 : 0);
    SealRecord(header);
    if (changed) ++journal->FilesChanged;
}

// The last run's journal is removed before this one takes its name: a
// rename over an existing file makes ext4 write the renamed file out at
// once, which for the journal of a large file would cost the run as much
// as its own writes.
static void KeepAsLast(Journal* journal) {
    char last[JournalPathSize] = "";
    const char separator[2] = {sys::PathSeparators[0], '\0'};
    if (!Append(last, journal->Folder) || !Append(last, separator) || !Append(last, "last.journal")) return;
    sys::DeleteFileA(last);
    sys::MoveFileExA(journal->Name, last, sys::MovefileReplaceExisting);
}

void CloseJournal(Journal* journal) {
    if (HasFile(*journal)) {
        bool written = WriteRecords(journal, 0);
        bool resolved = written && !journal->Broken && !journal->KeepForRecovery;
        if (resolved && journal->FilesChanged != 0) KeepAsLast(journal);
        sys::CloseHandle(journal->File);
        if (resolved && journal->FilesChanged == 0) sys::DeleteFileA(journal->Name);
    }
    if (journal->Records) sys::GlobalFree(journal->Records);
    if (journal->FilePath) sys::GlobalFree(journal->FilePath);
    *journal = Journal{};
}

bool ReadRecord(const uint8_t* journal, uint64_t length, uint64_t* offset, JournalRecord* record) {
    if (length - *offset < HeaderSize) return false;
    const uint8_t* header = journal + *offset;
    uint64_t payloadLength = Get(header + 16, 8);
    if (Get(header, 4) != RecordMagic || Get(header + 4, 2) != RecordVersion ||
        payloadLength > length - *offset - HeaderSize)
        return false;
    uint64_t sum = Checksum(header + HeaderSize, static_cast<size_t>(payloadLength),
                            Checksum(header, ChecksummedHeader));
    if (sum != Get(header + 24, 8)) return false;
    record->Kind = static_cast<RecordKind>(Get(header + 6, 2));
    record->Number = static_cast<uint32_t>(Get(header + 8, 4));
    record->Payload = header + HeaderSize;
    record->PayloadLength = payloadLength;
    *offset += HeaderSize + payloadLength;
    return true;
}

bool ReadFileFields(const JournalRecord& record, FileFields* fields) {
    if (record.Kind != RecordKind::File || record.PayloadLength < 48) return false;
    const uint8_t* at = record.Payload;
    *fields = FileFields{Get(at, 8), Get(at + 8, 8), Get(at + 16, 8), Get(at + 24, 8), Get(at + 32, 8),
                         reinterpret_cast<const char*>(at + 48), static_cast<uint32_t>(Get(at + 40, 4))};
    return record.PayloadLength == 48 + uint64_t{fields->PathLength} + 1 && fields->Path[fields->PathLength] == '\0';
}

bool ReadPieceFields(const JournalRecord& record, PieceFields* fields) {
    if (record.Kind != RecordKind::Piece || record.PayloadLength < 40) return false;
    const uint8_t* at = record.Payload;
    *fields = PieceFields{Get(at, 8), Get(at + 8, 8), Get(at + 16, 8), Get(at + 24, 8), Get(at + 32, 8), at + 40};
    return record.PayloadLength == 40 + fields->OldLength && fields->OldLength <= fields->Length;
}

bool ReadEndFields(const JournalRecord& record, EndFields* fields) {
    if (record.Kind != RecordKind::End || record.PayloadLength < 24) return false;
    const uint8_t* at = record.Payload;
    *fields = EndFields{Get(at, 8), Get(at + 8, 8), Get(at + 16, 8), at + 24};
    return record.PayloadLength == 24 + fields->TailLength;
}

bool DoneWithNewContent(const JournalRecord& record) {
    return record.Kind == RecordKind::Done && record.PayloadLength == 8 && Get(record.Payload, 8) == 1;
}
