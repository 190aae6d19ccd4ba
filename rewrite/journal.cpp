// A journal file is laid out in little-endian order whatever the
// processor, so that it reads the same on every machine. It begins with
//
//   "BRELVJNL", version (u32), 0 (u32), the run's number (u64), and the
//   checksum of those 24 bytes (u64);
//
// then come the records, each
//
//   magic "BRJR" (u32), version (u16), kind (u16), file number (u32), the
//   length of its fields (u32), the length of fields and bytes (u64), the
//   checksum of the 24 bytes before it and of the fields, started from the
//   run's number (u64); its fields, the last of them the checksum of its
//   bytes; its bytes.
//
// A record is read only when all of it is there and both checksums agree:
// a record torn by a killed run or a lost disk block is never applied, nor
// one an earlier run left in the file, and nothing after it is read. Each
// byte is summed once: the bytes by their own checksum, which the fields
// hold.
#include "rewrite/journal.h"

#include <string.h>

#include "base/run_state.h"
#include "console/console.h"
#include "console/memory.h"
#include "rewrite/checksum.h"

namespace {

const uint8_t JournalMagic[8] = {'B', 'R', 'E', 'L', 'V', 'J', 'N', 'L'};
const uint32_t JournalVersion = 2;  // 2: the checksum sums stripes of 64 bytes
const uint32_t JournalHeaderSize = 32;
const uint32_t RecordMagic = 0x524A5242;  // "BRJR"
const uint16_t RecordVersion = 1;
const uint32_t HeaderSize = 32;
const uint32_t ChecksummedHeader = 24;
// Bytes of a record from this many on are written from where they stand,
// not copied next to the record's fields.
const uint64_t CopiedBytes = 65536;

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
    const char separator[2] = {sys::PathSeparators[0], '\0'};
    uint32_t length = sys::GetStateFolderA(folder, JournalPathSize);
    return length != 0 && length < JournalPathSize && Append(folder, separator) && Append(folder, "brelvan");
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

// A number no other run's journal has: the time now, the process and
// where its stack lies, mixed.
static uint64_t RunNumber() {
    uint64_t parts[2] = {0, sys::GetCurrentProcessId()};
    sys::GetSystemTimeAsFileTime(&parts[0]);
    return Checksum(parts, sizeof parts, reinterpret_cast<uintptr_t>(&parts));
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
    journal->Number = RunNumber();  // before any record is made: it starts their checksums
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

// Writes length bytes at *offset, which moves past those written.
static bool WriteAll(sys::Handle file, uint64_t* offset, const uint8_t* bytes, uint64_t length) {
    while (length != 0) {
        uint32_t part = static_cast<uint32_t>(length < (1u << 30) ? length : (1u << 30));
        uint32_t done = 0;
        sys::Overlapped at = {};
        at.Offset = static_cast<uint32_t>(*offset);
        at.OffsetHigh = static_cast<uint32_t>(*offset >> 32);
        bool whole = sys::WriteFile(file, bytes, part, &done, &at) && done == part;
        *offset += done;
        if (!whole) return false;
        bytes += part;
        length -= part;
    }
    return true;
}

static bool FolderPath(const Journal& journal, const char* name, char* path) {
    const char separator[2] = {sys::PathSeparators[0], '\0'};
    path[0] = '\0';
    return Append(path, journal.Folder) && Append(path, separator) && Append(path, name);
}

static bool WriteJournalHeader(Journal* journal) {
    uint8_t header[JournalHeaderSize];
    memcpy(header, JournalMagic, sizeof JournalMagic);
    Put32(header + 8, JournalVersion);
    Put32(header + 12, 0);
    Put64(header + 16, journal->Number);
    Put64(header + 24, Checksum(header, 24));
    uint64_t offset = 0;
    if (!WriteAll(journal->File, &offset, header, sizeof header)) return false;
    journal->Length = offset;
    return true;
}

// Opens the journal file of the run's name: a spare one an earlier run
// left, taken by a rename, which no other run can make at the same time,
// else a new one. Either must be a private regular file of the user's.
static sys::Handle OpenRunJournal(Journal* journal) {
    char spare[JournalPathSize];
    if (FolderPath(*journal, "spare.journal", spare) && sys::MoveFileExA(spare, journal->Name, 0)) {
        sys::Handle taken = sys::CreateFileA(journal->Name, sys::GenericRead | sys::GenericWrite,
                                             sys::FileShareRead | sys::FileShareWrite | sys::FileShareDelete,
                                             nullptr, sys::OpenAlways, sys::FileAttributeNormal, nullptr);
        if (taken != sys::InvalidHandle) return taken;
    }
    return sys::CreateFileA(journal->Name, sys::GenericRead | sys::GenericWrite,
                            sys::FileShareRead | sys::FileShareWrite | sys::FileShareDelete, nullptr, sys::CreateNew,
                            sys::FileAttributeNormal, nullptr);
}

// The run's own journal file, locked for the run's whole life: a journal
// no run holds is one a killed run left behind.
static bool TakeRunJournal(Journal* journal) {
    for (uint32_t attempt = 0; attempt < 100 && NameRunJournal(journal, attempt); ++attempt) {
        journal->File = OpenRunJournal(journal);
        if (journal->File != sys::InvalidHandle) break;
        uint32_t error = sys::GetLastError();
        if (error != sys::ErrorAlreadyExists && error != sys::ErrorFileExists) return false;
    }
    if (!HasFile(*journal)) return false;
    if (LockWhole(journal->File, sys::LockfileExclusiveLock) && sys::IsPrivateToUser(journal->File) &&
        WriteJournalHeader(journal))
        return true;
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

// Makes a record of the given fields (the checksum of the bytes last among
// them, filled in here) and bytes; large bytes go out from where they stand.
static void MakeRecord(Journal* journal, RecordKind kind, uint32_t number, const uint64_t* fields,
                       uint32_t fieldCount, const uint8_t* bytes, uint64_t length) {
    uint32_t fieldsLength = 8 * (fieldCount + 1);
    bool copied = length < CopiedBytes;
    uint8_t* header = MakeRoom(journal, HeaderSize + fieldsLength + (copied ? length : 0));
    Put32(header, RecordMagic);
    Put16(header + 4, RecordVersion);
    Put16(header + 6, static_cast<uint16_t>(kind));
    Put32(header + 8, number);
    Put32(header + 12, fieldsLength);
    Put64(header + 16, fieldsLength + length);
    uint8_t* at = header + HeaderSize;
    for (uint32_t i = 0; i < fieldCount; ++i) Put64(at + 8 * i, fields[i]);
    Put64(at + 8 * fieldCount, Checksum(bytes, static_cast<size_t>(length)));
    Put64(header + 24, Checksum(at, fieldsLength, Checksum(header, ChecksummedHeader, journal->Number)));
    if (copied) {
        if (length != 0) memcpy(at + fieldsLength, bytes, static_cast<size_t>(length));
    } else {
        journal->Outside[journal->OutsideCount++] = JournalBytes{journal->RecordsLength, bytes, length};
    }
}

static void MakeFileRecord(Journal* journal, JournaledFile* file) {
    file->Number = ++journal->Files;
    uint64_t pathLength = strlen(file->Path);
    const uint64_t fields[6] = {file->Volume,       file->Index,         file->OldSize,
                                file->OldWriteTime, file->OldChangeTime, pathLength};
    // The path keeps its terminator, so that it is read back as it stands.
    MakeRecord(journal, RecordKind::File, file->Number, fields, 6, reinterpret_cast<const uint8_t*>(file->Path),
               pathLength + 1);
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
    const uint64_t fields[4] = {offset, count, oldLength, Checksum(bytes, count)};
    MakeRecord(journal, RecordKind::Piece, file.Number, fields, 4, original + offset, oldLength);
}

// A shorter content drops the old bytes past its end: they go into its end
// record.
static void MakeEndRecord(Journal* journal, JournaledFile* file, const uint8_t* original, uint64_t length) {
    uint64_t tailLength = length < file->OldSize ? file->OldSize - length : 0;
    const uint64_t fields[2] = {length, tailLength};
    MakeRecord(journal, RecordKind::End, file->Number, fields, 2, original + (tailLength != 0 ? length : 0),
               tailLength);
    file->Ended = 1;
}

// The records' bytes, with the outside bytes in their places.
static bool WriteMade(Journal* journal, uint64_t* offset) {
    uint64_t from = 0;
    for (uint32_t i = 0; i < journal->OutsideCount; ++i) {
        const JournalBytes& outside = journal->Outside[i];
        if (!WriteAll(journal->File, offset, journal->Records + from, outside.After - from) ||
            !WriteAll(journal->File, offset, outside.Bytes, outside.Length))
            return false;
        from = outside.After;
    }
    return WriteAll(journal->File, offset, journal->Records + from, journal->RecordsLength - from);
}

static bool SetEndAt(sys::Handle file, uint64_t length) {
    sys::FileEndOfFileInformation end = {static_cast<int64_t>(length)};
    return sys::SetFileInformationByHandle(file, sys::FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Writes the records made, done records waiting included. After a write
// that fails the next records go where it began, over what it left (a torn
// record, which is never read). The done records stay for the next try.
static bool WriteRecords(Journal* journal, uint64_t waitingDone) {
    if (journal->RecordsLength == 0) return true;
    if (journal->Broken || (!HasFile(*journal) && !TakeRunJournal(journal))) {
        journal->Broken = 1;
        journal->RecordsLength = waitingDone;
        journal->OutsideCount = 0;
        return false;
    }
    uint64_t offset = journal->Length;
    bool whole = WriteMade(journal, &offset);
    if (whole && journal->Durable) whole = sys::FlushFileBuffers(journal->File) != 0;
    journal->OutsideCount = 0;
    if (whole) {
        journal->Length = offset;
        journal->RecordsLength = 0;
        return true;
    }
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
    bool changed = newContent && !file->Restoring;
    const uint64_t fields[1] = {changed ? 1u : 0u};
    MakeRecord(journal, RecordKind::Done, file->Number, fields, 1, nullptr, 0);
    if (changed) ++journal->FilesChanged;
}

// Renames the file at the path from to the name to in the journal's
// folder, where no file of that name is.
static bool Rename(const Journal& journal, const char* from, const char* to) {
    char path[JournalPathSize];
    return FolderPath(journal, to, path) && sys::MoveFileExA(from, path, 0);
}

// The run's journal becomes the last one; the last one before it, the
// spare. No rename goes over an existing file: that makes ext4 write the
// renamed file out at once, which for the journal of a large file would
// cost the run as much as its own writes.
static void KeepAsLast(Journal* journal) {
    char last[JournalPathSize], spare[JournalPathSize];
    if (!FolderPath(*journal, "last.journal", last) || !FolderPath(*journal, "spare.journal", spare)) return;
    if (!sys::MoveFileExA(last, spare, 0) && sys::GetLastError() != sys::ErrorFileNotFound) {
        sys::DeleteFileA(spare);
        sys::MoveFileExA(last, spare, 0);
    }
    sys::MoveFileExA(journal->Name, last, 0);
}

// A journal none of whose records must be kept becomes the spare, unless
// there is one.
static void KeepAsSpare(Journal* journal) {
    if (!Rename(*journal, journal->Name, "spare.journal")) sys::DeleteFileA(journal->Name);
}

void CloseJournal(Journal* journal) {
    if (HasFile(*journal)) {
        bool written = WriteRecords(journal, 0);
        bool resolved = written && !journal->Broken && !journal->KeepForRecovery;
        // What an earlier run left in a spare file after this run's records
        // goes: only the records of the last run that changed files are
        // kept.
        if (resolved) SetEndAt(journal->File, journal->Length);
        if (resolved && journal->FilesChanged != 0) KeepAsLast(journal);
        sys::CloseHandle(journal->File);
        if (resolved && journal->FilesChanged == 0) KeepAsSpare(journal);
    }
    if (journal->Records) sys::GlobalFree(journal->Records);
    if (journal->FilePath) sys::GlobalFree(journal->FilePath);
    *journal = Journal{};
}

bool IsJournalOfAnotherVersion(const uint8_t* journal, uint64_t length) {
    return length >= JournalHeaderSize && memcmp(journal, JournalMagic, sizeof JournalMagic) == 0 &&
           Get(journal + 8, 4) != JournalVersion;
}

bool StartReading(JournalReader* reader, const uint8_t* journal, uint64_t length) {
    *reader = JournalReader{journal, length, JournalHeaderSize, 0};
    if (length < JournalHeaderSize || memcmp(journal, JournalMagic, sizeof JournalMagic) != 0 ||
        Get(journal + 8, 4) != JournalVersion || Get(journal + 24, 8) != Checksum(journal, 24))
        return false;
    reader->Number = Get(journal + 16, 8);
    return true;
}

bool ReadRecord(JournalReader* reader, JournalRecord* record) {
    uint64_t left = reader->Length - reader->Offset;
    if (left < HeaderSize) return false;
    const uint8_t* header = reader->Journal + reader->Offset;
    uint64_t fieldsLength = Get(header + 12, 4), payloadLength = Get(header + 16, 8);
    if (Get(header, 4) != RecordMagic || Get(header + 4, 2) != RecordVersion || fieldsLength < 8 ||
        fieldsLength % 8 != 0 || payloadLength < fieldsLength || payloadLength > left - HeaderSize)
        return false;
    const uint8_t* fields = header + HeaderSize;
    if (Get(header + 24, 8) != Checksum(fields, static_cast<size_t>(fieldsLength),
                                        Checksum(header, ChecksummedHeader, reader->Number)))
        return false;
    const uint8_t* bytes = fields + fieldsLength;
    uint64_t bytesLength = payloadLength - fieldsLength;
    if (Get(fields + fieldsLength - 8, 8) != Checksum(bytes, static_cast<size_t>(bytesLength))) return false;
    *record = JournalRecord{static_cast<RecordKind>(Get(header + 6, 2)), static_cast<uint32_t>(Get(header + 8, 4)),
                            fields, fieldsLength, bytes, bytesLength};
    reader->Offset += HeaderSize + payloadLength;
    return true;
}

// A record's fields, the last one (the bytes' checksum) left out: count
// of them are there.
static bool HasFields(const JournalRecord& record, RecordKind kind, uint32_t count) {
    return record.Kind == kind && record.FieldsLength == 8 * (count + uint64_t{1});
}

static uint64_t Field(const JournalRecord& record, uint32_t index) { return Get(record.Fields + 8 * index, 8); }

bool ReadFileFields(const JournalRecord& record, FileFields* fields) {
    if (!HasFields(record, RecordKind::File, 6)) return false;
    uint64_t pathLength = Field(record, 5);
    *fields = FileFields{Field(record, 0), Field(record, 1), Field(record, 2), Field(record, 3), Field(record, 4),
                         reinterpret_cast<const char*>(record.Bytes), static_cast<uint32_t>(pathLength)};
    return record.BytesLength == pathLength + 1 && record.Bytes[pathLength] == '\0' && pathLength < UINT32_MAX;
}

bool ReadPieceFields(const JournalRecord& record, PieceFields* fields) {
    if (!HasFields(record, RecordKind::Piece, 4)) return false;
    *fields = PieceFields{Field(record, 0), Field(record, 1), Field(record, 2), Field(record, 3), record.Bytes};
    return record.BytesLength == fields->OldLength && fields->OldLength <= fields->Length;
}

bool ReadEndFields(const JournalRecord& record, EndFields* fields) {
    if (!HasFields(record, RecordKind::End, 2)) return false;
    *fields = EndFields{Field(record, 0), Field(record, 1), record.Bytes};
    return record.BytesLength == fields->TailLength;
}

bool DoneWithNewContent(const JournalRecord& record) {
    return HasFields(record, RecordKind::Done, 1) && Field(record, 0) == 1;
}
