// The journal: before a byte of a file is overwritten, what the write will
// overwrite goes into a file of the run's own, so that a file whose write a
// killed run left half done is put back by the next run, and so that the
// last run that changed files can be taken back (--undo).
//
// A journal file begins with a header that gives the run a number of its
// own, then holds a row of records, each with a magic, a version and a
// checksum of its own, started from that number, appended as the run goes. A
// run takes over the journal file a run before it left spare, rather than
// making a new one (on some systems a new file's pages cost many times what
// an old one's do), and overwrites it: what stands after its own records is
// an earlier run's, whose checksums do not agree with the new number. Of
// each file written:
//   a file record: its identity, old size and stamps, its absolute path
//     (terminated);
//   a piece record before each write: where, how long, the old bytes it
//     overwrites (those within the old size) and the checksums of the old
//     and the new bytes;
//   an end record once the new content is whole: its length, and the old
//     bytes past it when it is shorter (a new end drops them);
//   a done record once the file is whole and closed: new, or old again.
// The records due before a write go out in one write, and a done record
// waits for the next one, so that a file costs the journal one write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system.h"

const uint32_t JournalPathSize = 1024;

// External bytes (old bytes of a piece, a shorter content's tail) that go
// out right after the record bytes made before them: a large piece is not
// copied into the journal's memory first.
struct JournalBytes {
    uint64_t After;  // how many of the records' bytes come before them
    const uint8_t* Bytes;
    uint64_t Length;
};

// The run's journal, on the driver's stack; all zero when there is none.
struct Journal {
    uint8_t Usable;  // a private folder was found
    uint8_t Durable;  // --durable: each record reaches the disk before the write it announces
    uint8_t Broken;   // a record could not be written nor cut off: no more records
    uint8_t KeepForRecovery;  // a file was left neither old nor new
    sys::Handle File;  // this run's journal file, made when its first record is due
    char Folder[JournalPathSize];
    uint64_t FolderVolume;  // the folder's identity, which no walk enters
    uint64_t FolderIndex;
    char Name[JournalPathSize];  // this run's journal file's path
    uint64_t Length;  // where the next record goes
    uint32_t Files;   // the file numbers given so far
    uint64_t FilesChanged;  // files whose new content is whole
    uint64_t Number;  // the run's own, which starts every record's checksum
    uint8_t* Records;  // records made and not yet written: done records wait here
    uint64_t RecordsLength;
    uint64_t RecordsCapacity;
    JournalBytes Outside[2];  // of the records made, at most a piece's and an end's
    uint32_t OutsideCount;
    uint8_t* FilePath;  // the path JournalPathOf gave last
    uint64_t FilePathCapacity;
};

// What the journal keeps of one file being written, in its write's record.
struct JournaledFile {
    uint32_t Number;  // 0 until its file record is made
    uint8_t Ended;    // its end record is made
    // The write puts back a killed run's file: done, it is old content, not
    // a change --undo takes back.
    uint8_t Restoring;
    uint64_t Volume;
    uint64_t Index;
    uint64_t OldSize;
    uint64_t OldWriteTime;
    uint64_t OldChangeTime;
    const char* Path;  // absolute, terminated
};

// Finds the journal's folder: BRELVAN_JOURNAL_DIR, else
// $XDG_STATE_HOME/brelvan, else ~/.local/state/brelvan (on Windows
// %LOCALAPPDATA%\brelvan), made when missing, and used only when it is a
// real folder, not a link, that the user running owns and nobody else may
// write: a folder another user could write would let them choose what the
// next run writes into any file. False, said once on standard error, when
// there is none: the run goes on without a journal.
bool FindJournalFolder(Journal* journal);

// The absolute path of the file name in the directory relative (from the
// directory the run started in, start, unless it is absolute itself), for
// the file's record; where start is unknown, as the system names the file
// open by handle. It holds until the next call. Null when it cannot be
// told.
const char* JournalPathOf(Journal* journal, const char* start, const char* relative, const char* name,
                          sys::Handle handle);

// Records what a write of count bytes at offset is about to overwrite, the
// file's record first when it is the file's first piece; with last, the
// end record too (length being the new content's length). Returns once the
// records are in the journal (and, when durable, on disk); false when they
// could not be written: the write must not begin.
bool RecordPiece(Journal* journal, JournaledFile* file, const uint8_t* original, uint64_t offset,
                 const uint8_t* bytes, size_t count, bool last, uint64_t length);

// Records the end of a new content of length bytes, when its last piece
// did not; false when it could not be written.
bool RecordEnd(Journal* journal, JournaledFile* file, const uint8_t* original, uint64_t length);

// Notes that the file is whole and closed, new or old again; written with
// the next records, or when the journal is closed.
void RecordDone(Journal* journal, JournaledFile* file, bool newContent);

// Ends the run's journal. When every file in it is done, a run that
// changed files keeps it as the last run's, for --undo, in place of the one
// kept before, and a run that changed none removes it; otherwise it stays
// for the next run to put its files back.
void CloseJournal(Journal* journal);

// One record read back from a journal file: its fields, and the bytes
// after them (a path, old bytes).
enum class RecordKind : uint16_t { File = 1, Piece = 2, End = 3, Done = 4 };

struct JournalRecord {
    RecordKind Kind;
    uint32_t Number;
    const uint8_t* Fields;
    uint64_t FieldsLength;
    const uint8_t* Bytes;
    uint64_t BytesLength;
};

// Reads a journal file's records one after another.
struct JournalReader {
    const uint8_t* Journal;
    uint64_t Length;
    uint64_t Offset;
    uint64_t Number;  // the run's, from the header
};

// True when the length bytes at journal are a journal of another version
// of the program, which this one cannot read: it must be kept, not taken
// for an empty one.
bool IsJournalOfAnotherVersion(const uint8_t* journal, uint64_t length);

// Starts reading the length bytes at journal; false when they do not begin
// with a journal's header.
bool StartReading(JournalReader* reader, const uint8_t* journal, uint64_t length);

// Reads the next record; false at the end, or at a record that is torn, is
// an earlier run's, or is not one of ours, after which nothing is read.
bool ReadRecord(JournalReader* reader, JournalRecord* record);

// The fields of each kind of record; false for a record that does not hold
// them.
struct FileFields {
    uint64_t Volume, Index, OldSize, OldWriteTime, OldChangeTime;
    const char* Path;
    uint32_t PathLength;
};
struct PieceFields {
    uint64_t Offset, Length, OldLength, NewSum;
    const uint8_t* OldBytes;
};
struct EndFields {
    uint64_t Length, TailLength;
    const uint8_t* Tail;
};
bool ReadFileFields(const JournalRecord& record, FileFields* fields);
bool ReadPieceFields(const JournalRecord& record, PieceFields* fields);
bool ReadEndFields(const JournalRecord& record, EndFields* fields);
// True when the done record says the file holds its new content.
bool DoneWithNewContent(const JournalRecord& record);
