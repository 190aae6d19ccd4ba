// A file's records tell what its write could have left: the old bytes and
// the old size, the new bytes' checksums and the new length. Read back,
// a file is
//   new: its size is the new length and every piece holds its new bytes;
//   old: its size is the old one and every piece holds its old bytes;
//   torn: its size lies between the old and the new, and so the write was
//     cut short: the old bytes and the old size go back;
//   changed since: anything else, as when another program wrote it after;
//     it is left as it is.
// Putting a file back is a write like any other: it goes through the
// in-place write, with its looks, its lock and the journal.
#include "rewrite/recovery.h"

#include <string.h>

#include <initializer_list>

#include "base/blocks.h"
#include "base/read_file.h"
#include "console/console.h"
#include "console/memory.h"
#include "rewrite/checksum.h"
#include "rewrite/diff.h"
#include "rewrite/in_place.h"
#include "rewrite/rewritten_files.h"

namespace {

// A file's records in a journal read back.
struct RecordedFile {
    FileFields File;
    uint64_t FirstPiece;  // in the journal's pieces
    uint64_t PieceCount;
    EndFields End;
    uint8_t HasEnd;
    uint8_t Done;
    uint8_t DoneNew;
};

struct ReadBack {
    uint8_t* Bytes;
    uint64_t Length;
    uint8_t* Files;  // RecordedFile, one by file number from 1
    uint64_t FilesCapacity;
    uint32_t FileCount;
    uint8_t* Pieces;  // PieceFields
    uint64_t PiecesCapacity;
    uint64_t PieceCount;
};

RecordedFile* FileAt(const ReadBack& journal, uint32_t index) {
    return reinterpret_cast<RecordedFile*>(journal.Files) + index;
}

const PieceFields* PiecesOf(const ReadBack& journal, const RecordedFile& file) {
    return reinterpret_cast<const PieceFields*>(journal.Pieces) + file.FirstPiece;
}

enum class FileState : uint8_t { New, Old, Torn, ChangedSince };

}  // namespace

static void AddFile(ReadBack* journal, const FileFields& fields) {
    uint64_t used = uint64_t{journal->FileCount} * sizeof(RecordedFile);
    GrowBlock(&journal->Files, &journal->FilesCapacity, used, used + sizeof(RecordedFile));
    RecordedFile* file = FileAt(*journal, journal->FileCount++);
    *file = RecordedFile{};
    file->File = fields;
    file->FirstPiece = journal->PieceCount;
}

// A file's pieces stand together: the journal takes one file at a time.
static bool AddPiece(ReadBack* journal, RecordedFile* file, const PieceFields& fields) {
    if (file->FirstPiece + file->PieceCount != journal->PieceCount) return false;
    uint64_t used = journal->PieceCount * sizeof(PieceFields);
    GrowBlock(&journal->Pieces, &journal->PiecesCapacity, used, used + sizeof(PieceFields));
    reinterpret_cast<PieceFields*>(journal->Pieces)[journal->PieceCount++] = fields;
    ++file->PieceCount;
    return true;
}

// Takes in one record; false for one that does not fit in, after which the
// rest of the journal is not read either.
static bool TakeRecord(ReadBack* journal, const JournalRecord& record) {
    if (record.Kind == RecordKind::File) {
        FileFields fields;
        if (record.Number != journal->FileCount + 1 || !ReadFileFields(record, &fields)) return false;
        AddFile(journal, fields);
        return true;
    }
    if (record.Number == 0 || record.Number > journal->FileCount) return false;
    RecordedFile* file = FileAt(*journal, record.Number - 1);
    PieceFields piece;
    switch (record.Kind) {
        case RecordKind::Piece: return ReadPieceFields(record, &piece) && AddPiece(journal, file, piece);
        case RecordKind::End: return (file->HasEnd = ReadEndFields(record, &file->End)) != 0;
        case RecordKind::Done:
            file->Done = 1;
            file->DoneNew = DoneWithNewContent(record);
            return true;
        default: return false;
    }
}

static void ReadRecords(ReadBack* journal) {
    JournalReader reader;
    JournalRecord record;
    if (!StartReading(&reader, journal->Bytes, journal->Length)) return;
    while (ReadRecord(&reader, &record) && TakeRecord(journal, record)) {
    }
}

static void ReleaseReadBack(ReadBack* journal) {
    for (uint8_t* block : {journal->Bytes, journal->Files, journal->Pieces})
        if (block) sys::GlobalFree(block);
    *journal = ReadBack{};
}

// A journal is read only when it is the user's own regular file, not a
// link: another user's could make this run write any bytes into any file.
// A shared lock that cannot be had means that a run holds it yet.
static sys::Handle OpenLeftJournal(const char* path) {
    sys::Handle file = sys::CreateFileA(path, sys::GenericRead,
                                        sys::FileShareRead | sys::FileShareWrite | sys::FileShareDelete, nullptr,
                                        sys::OpenExisting, sys::FileFlagOpenReparsePoint, nullptr);
    if (file == sys::InvalidHandle) return file;
    sys::Overlapped whole = {};
    if (sys::IsPrivateToUser(file) &&
        sys::LockFileEx(file, sys::LockfileFailImmediately, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole))
        return file;
    sys::CloseHandle(file);
    return sys::InvalidHandle;
}

static bool ReadJournalFile(sys::Handle file, ReadBack* journal) {
    uint64_t size = 0;
    if (!SizeOfOpenFile(file, &size)) return false;
    journal->Bytes = AllocateBlock(size);
    journal->Length = size;
    if (!ReadWhole(file, journal->Bytes, static_cast<size_t>(size))) return false;
    ReadRecords(journal);
    return true;
}

// The file as it is now.
struct FileNow {
    sys::Handle Handle;
    sys::FileInformation Read;
    uint8_t* Bytes;
    uint64_t Size;
};

static uint64_t SizeOf(const sys::FileInformation& information) {
    return static_cast<uint64_t>(information.FileSizeHigh) << 32 | information.FileSizeLow;
}

// Opened as a rewrite opens a file: never through a link at its end, only
// a regular file, and only one that may be written. False, with now
// closed, when the file cannot be opened and read, or is not the file
// recorded.
static bool OpenRecordedFile(const RecordedFile& file, FileNow* now, const char** refusal) {
    *now = FileNow{sys::InvalidHandle, {}, nullptr, 0};
    now->Handle = sys::CreateFileA(file.File.Path, sys::GenericRead | sys::GenericWrite,
                                   sys::FileShareRead | sys::FileShareWrite, nullptr, sys::OpenExisting,
                                   sys::FileAttributeNormal, nullptr);
    *refusal = "can't open it";
    if (now->Handle == sys::InvalidHandle) return false;
    bool same = sys::GetFileInformationByHandle(now->Handle, &now->Read) &&
                SameFile(IdentityOf(now->Read), FileIdentity{file.File.Volume, file.File.Index});
    *refusal = "no longer the same file";
    if (same) {
        now->Size = SizeOf(now->Read);
        *refusal = "can't read it";
        now->Bytes = FitsInAddressSpace(now->Size) ? AllocateBlock(now->Size) : nullptr;
        if (now->Bytes && ReadWhole(now->Handle, now->Bytes, static_cast<size_t>(now->Size))) return true;
    }
    sys::CloseHandle(now->Handle);
    if (now->Bytes) sys::GlobalFree(now->Bytes);
    *now = FileNow{sys::InvalidHandle, {}, nullptr, 0};
    return false;
}

static void CloseFileNow(FileNow* now) {
    if (now->Handle != sys::InvalidHandle) sys::CloseHandle(now->Handle);
    if (now->Bytes) sys::GlobalFree(now->Bytes);
    *now = FileNow{sys::InvalidHandle, {}, nullptr, 0};
}

static bool HoldsNewBytes(const FileNow& now, const PieceFields& piece) {
    return piece.Offset <= now.Size && piece.Length <= now.Size - piece.Offset &&
           Checksum(now.Bytes + piece.Offset, static_cast<size_t>(piece.Length)) == piece.NewSum;
}

static bool HoldsOldBytes(const FileNow& now, const PieceFields& piece) {
    return piece.Offset <= now.Size && piece.OldLength <= now.Size - piece.Offset &&
           memcmp(now.Bytes + piece.Offset, piece.OldBytes, static_cast<size_t>(piece.OldLength)) == 0;
}

static bool HoldsOldTail(const FileNow& now, const RecordedFile& file) {
    const EndFields& end = file.End;
    return !file.HasEnd || end.TailLength == 0 ||
           (end.Length <= now.Size && end.TailLength <= now.Size - end.Length &&
            memcmp(now.Bytes + end.Length, end.Tail, static_cast<size_t>(end.TailLength)) == 0);
}

// The sizes a write cut short can have left: from the old one, or the new
// one once its end was recorded, up to the furthest piece.
static bool SizeCanBeLeft(const RecordedFile& file, const PieceFields* pieces, uint64_t size) {
    uint64_t least = file.File.OldSize, most = file.File.OldSize;
    if (file.HasEnd && file.End.Length < least) least = file.End.Length;
    for (uint64_t i = 0; i < file.PieceCount; ++i)
        if (pieces[i].Offset + pieces[i].Length > most) most = pieces[i].Offset + pieces[i].Length;
    return size >= least && size <= most;
}

static FileState StateOf(const RecordedFile& file, const PieceFields* pieces, const FileNow& now) {
    bool isNew = file.HasEnd && now.Size == file.End.Length;
    bool isOld = now.Size == file.File.OldSize && HoldsOldTail(now, file);
    for (uint64_t i = 0; i < file.PieceCount; ++i) {
        isNew = isNew && HoldsNewBytes(now, pieces[i]);
        isOld = isOld && HoldsOldBytes(now, pieces[i]);
    }
    if (isNew) return FileState::New;
    if (isOld) return FileState::Old;
    return SizeCanBeLeft(file, pieces, now.Size) ? FileState::Torn : FileState::ChangedSince;
}

// The old content, from the file as it is now with the recorded old bytes
// put in; false when the file is too short for the old bytes it no longer
// has and the journal holds.
static bool MakeOldContent(const RecordedFile& file, const PieceFields* pieces, const FileNow& now,
                           uint8_t* old) {
    uint64_t oldSize = file.File.OldSize;
    bool covered = now.Size >= oldSize || (file.HasEnd && file.End.Length <= now.Size &&
                                           file.End.Length + file.End.TailLength == oldSize);
    if (!covered) return false;
    memcpy(old, now.Bytes, static_cast<size_t>(now.Size < oldSize ? now.Size : oldSize));
    for (uint64_t i = 0; i < file.PieceCount; ++i)
        memcpy(old + pieces[i].Offset, pieces[i].OldBytes, static_cast<size_t>(pieces[i].OldLength));
    if (file.HasEnd && file.End.TailLength != 0)
        memcpy(old + file.End.Length, file.End.Tail, static_cast<size_t>(file.End.TailLength));
    return true;
}

// Writes the old content over the file through the in-place write; a
// put-back is done as old content, never as a change --undo takes back.
static WriteResult WriteOldContent(FileNow* now, const uint8_t* old, uint64_t oldSize, Journal* journal,
                                   const char* path, bool restoring) {
    InPlaceWrite write = {};
    write.Journaled.Restoring = restoring;
    if (BeginInPlace(&write, now->Handle, now->Bytes, now->Read, oldSize == now->Size, journal, path)) {
        WriteNewBytes(&write, 0, old, static_cast<size_t>(oldSize), true);
        if (write.Step != WriteStep::Disturbed) FinishInPlace(&write, oldSize);
        if (write.Step == WriteStep::Disturbed) {
            PutBackWhereOurs(&write, 0, old, static_cast<size_t>(oldSize));
            FinishInPlace(&write, oldSize);
        }
    }
    WriteResult result = EndInPlace(&write);
    if (result.Outcome != WriteOutcome::Refused) ReleaseInterruptions();
    return result;
}

static void Say(const char* what, const char* path) {
    PrintWarning("brelvan: ");
    PrintWarning(what);
    PrintWarning(path);
    PrintWarning("\r\n");
}

static void SayLeft(const char* why, const char* path) {
    PrintWarning("brelvan: not put back (");
    PrintWarning(why);
    PrintWarning("): ");
    PrintWarning(path);
    PrintWarning("\r\n");
}

// Puts back a file a killed run left torn; true when it is whole, old or
// new, afterwards.
static bool RecoverFile(const RecordedFile& file, const PieceFields* pieces, Journal* journal) {
    FileNow now;
    const char* refusal = nullptr;
    if (!OpenRecordedFile(file, &now, &refusal)) {
        SayLeft(refusal, file.File.Path);
        return false;
    }
    FileState state = StateOf(file, pieces, now);
    bool whole = state == FileState::New || state == FileState::Old;
    uint8_t* old = nullptr;
    if (state == FileState::Torn) {
        old = AllocateBlock(file.File.OldSize);
        if (!MakeOldContent(file, pieces, now, old)) {
            state = FileState::ChangedSince;
        } else {
            WriteResult result = WriteOldContent(&now, old, file.File.OldSize, journal, file.File.Path, true);
            whole = result.Outcome == WriteOutcome::NewContentWhole;
            if (whole)
                Say("put back ", file.File.Path);
            else
                SayLeft("its write failed", file.File.Path);
        }
    }
    if (state == FileState::ChangedSince) SayLeft("changed since", file.File.Path);
    if (old) sys::GlobalFree(old);
    CloseFileNow(&now);
    return whole;
}

static bool RecoverJournalFiles(const ReadBack& journal, Journal* records, RecoveryTotals* totals) {
    bool resolved = true;
    for (uint32_t i = 0; i < journal.FileCount; ++i) {
        const RecordedFile& file = *FileAt(journal, i);
        if (file.Done || file.PieceCount == 0) continue;
        if (RecoverFile(file, PiecesOf(journal, file), records))
            ++totals->PutBack;
        else
            ++totals->Left, resolved = false;
    }
    return resolved;
}

// Builds folder + separator + name into path (JournalPathSize bytes).
static bool JoinFolder(const char* folder, const char* name, char* path) {
    size_t folderLength = strlen(folder), nameLength = strlen(name);
    if (folderLength + nameLength + 2 > JournalPathSize) return false;
    memcpy(path, folder, folderLength);
    path[folderLength] = sys::PathSeparators[0];
    memcpy(path + folderLength + 1, name, nameLength + 1);
    return true;
}

// A journal whose files are whole goes; one with a file left is set aside
// as kept-NAME, which only --recover takes up again.
static void SettleLeftJournal(const char* folder, const char* name, const char* path, bool resolved) {
    if (resolved) {
        sys::DeleteFileA(path);
        return;
    }
    char kept[JournalPathSize] = "kept-";
    char keptPath[JournalPathSize];
    if (strncmp(name, "kept-", 5) == 0) return;
    if (strlen(name) + 6 > sizeof kept) return;
    strcat(kept, name);
    if (JoinFolder(folder, kept, keptPath)) sys::MoveFileExA(path, keptPath, sys::MovefileReplaceExisting);
}

static void RecoverJournal(const char* folder, const char* name, Journal* records, RecoveryTotals* totals) {
    char path[JournalPathSize];
    if (!JoinFolder(folder, name, path)) return;
    sys::Handle file = OpenLeftJournal(path);
    if (file == sys::InvalidHandle) return;
    ReadBack journal = {};
    bool read = ReadJournalFile(file, &journal);
    bool foreign = read && IsJournalOfAnotherVersion(journal.Bytes, journal.Length);
    if (foreign) {
        SayLeft("a journal of another version", path);
        ++totals->Left;
    }
    bool resolved = read && !foreign && RecoverJournalFiles(journal, records, totals);
    if (read) SettleLeftJournal(folder, name, path, resolved);
    sys::CloseHandle(file);
    ReleaseReadBack(&journal);
}

static void RecoverMatching(Journal* records, const char* pattern, RecoveryTotals* totals) {
    char search[JournalPathSize];
    if (!JoinFolder(records->Folder, pattern, search)) return;
    sys::FindRecord entry;
    sys::Handle listing = sys::FindFirstFileA(search, &entry);
    if (listing == sys::InvalidHandle) return;
    do {
        if (!(entry.Attributes & sys::AttributeDirectory)) RecoverJournal(records->Folder, entry.Name, records, totals);
    } while (sys::FindNextFileA(listing, &entry));
    sys::FindClose(listing);
}

RecoveryTotals RecoverLeftJournals(Journal* journal, bool keptToo) {
    RecoveryTotals totals = {0, 0};
    RecoverMatching(journal, "run-*.journal", &totals);
    if (keptToo) RecoverMatching(journal, "kept-run-*.journal", &totals);
    sys::SetLastError(0);  // a file not found in the listing is no failure of the run's
    return totals;
}

// --undo: a file is put back only when it holds exactly what the last run
// left there; the lines go to standard output as a run's do.
static void SayPutBack(const char* path) {
    PrintName(path);
    PrintText(" Put back\r\n");
}

static void ShowUndo(const RecordedFile& file, const FileNow& now, const uint8_t* old, const RunOptions& options) {
    if (!options.ShowDiff) {
        PrintName(file.File.Path);
        PrintText(" Would be put back\r\n");
        return;
    }
    // Named as git names a file, from the root on, without a drive, with
    // '/' between folders.
    const char* path = file.File.Path;
    if (path[0] != '\0' && path[1] == ':' && IsPathSeparator(':')) path += 2;
    while (IsPathSeparator(*path)) ++path;
    size_t length = strlen(path);
    char* shown = reinterpret_cast<char*>(AllocateBlock(length + 1));
    memcpy(shown, path, length + 1);
    for (char* byte = shown; *byte != '\0'; ++byte)
        if (*byte == '\\' && IsPathSeparator('\\')) *byte = '/';
    for (const char* side : {"--- a/", "+++ b/"}) {
        PrintText(side);
        PrintName(shown);
        PrintText("\n");
    }
    sys::GlobalFree(shown);
    PrintDiffHunks({now.Bytes, static_cast<uint32_t>(now.Size)}, {old, static_cast<uint32_t>(file.File.OldSize)});
}

static bool UndoFile(const RecordedFile& file, const PieceFields* pieces, Journal* journal,
                     const RunOptions& options) {
    FileNow now;
    const char* refusal = nullptr;
    if (!OpenRecordedFile(file, &now, &refusal)) {
        ReportError(file.File.Path, refusal[0] == 'n' ? MessageNoLongerTheSameFile : MessageCantOpenFileToUndo);
        return false;
    }
    bool done = StateOf(file, pieces, now) == FileState::New;
    uint8_t* old = done ? AllocateBlock(file.File.OldSize) : nullptr;
    done = done && MakeOldContent(file, pieces, now, old);
    if (!done) {
        ReportError(file.File.Path, MessageChangedSinceThatRun);
    } else if (options.DryRun || options.ShowDiff) {
        ShowUndo(file, now, old, options);
    } else {
        WriteResult result = WriteOldContent(&now, old, file.File.OldSize, journal, file.File.Path, false);
        done = result.Outcome == WriteOutcome::NewContentWhole;
        if (done)
            SayPutBack(file.File.Path);
        else
            ReportError(file.File.Path, result.Message);
    }
    if (old) sys::GlobalFree(old);
    CloseFileNow(&now);
    FlushOutput();
    return done;
}

RecoveryTotals UndoLastRun(Journal* journal, const RunOptions& options) {
    RecoveryTotals totals = {0, 0};
    char path[JournalPathSize];
    sys::Handle file = JoinFolder(journal->Folder, "last.journal", path) ? OpenLeftJournal(path) : sys::InvalidHandle;
    ReadBack last = {};
    if (file == sys::InvalidHandle || !ReadJournalFile(file, &last)) {
        PrintWarning("brelvan: no run to undo: no journal of a run that changed files\r\n");
    } else {
        Journal* records = options.DryRun || options.ShowDiff ? nullptr : journal;
        for (uint32_t i = 0; i < last.FileCount; ++i) {
            const RecordedFile& recorded = *FileAt(last, i);
            if (!recorded.DoneNew) continue;
            if (UndoFile(recorded, PiecesOf(last, recorded), records, options))
                ++totals.PutBack;
            else
                ++totals.Left;
        }
    }
    if (file != sys::InvalidHandle) sys::CloseHandle(file);
    ReleaseReadBack(&last);
    sys::SetLastError(0);
    return totals;
}
