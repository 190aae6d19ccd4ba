// A file is read whole and closed, rewritten in memory, then overwritten in
// place from its first byte and cut at the new length. Overwriting rather
// than truncating first keeps the original bytes on disk until the new ones
// are written, so that a failed write can put them back; it also keeps the
// file's identity (links, owner, mode) and spares the file system freeing
// and allocating its blocks again.
#include "rewrite/files.h"

#include "app/run_state.h"
#include "console/console.h"
#include "rewrite/engine.h"

const uint32_t FileFlags = sys::FileAttributeNormal | sys::FileFlagSequentialScan;
const uint64_t Largest32 = 0xFFFFFFFFu;

uint64_t RoundedBlockSize(uint64_t size) { return (size + PageSize) & ~static_cast<uint64_t>(PageSize - 1); }

uint64_t ComputeOutputCapacity(uint32_t fileSize, uint32_t searchLength, uint32_t replaceLength) {
    if (replaceLength <= searchLength) return fileSize;
    return static_cast<uint64_t>(fileSize) * replaceLength / searchLength;
}

static bool WillRewrite() { return State.SearchText.Length != 0 && State.FileSize >= State.SearchText.Length; }

// Both blocks must be addressable with 32-bit sizes, on a 32-bit system
// too; a larger file is left alone rather than handled in part.
static bool FitsIn32Bits(uint32_t sizeHigh) {
    if (sizeHigh != 0 || RoundedBlockSize(State.FileSize) > Largest32) return false;
    if (!WillRewrite()) return true;
    uint64_t capacity = ComputeOutputCapacity(State.FileSize, State.SearchText.Length, State.ReplaceText.Length);
    return RoundedBlockSize(capacity) <= Largest32;
}

static uint8_t* AllocateBlock(uint64_t size) {
    void* block = sys::GlobalAlloc(sys::GmemDiscardable, static_cast<uint32_t>(RoundedBlockSize(size)));
    if (!block) FatalExit("", MessageMemoryAllocationError);
    return static_cast<uint8_t*>(block);
}

bool OpenInput(const char* name) {
    State.FileHandle = sys::CreateFileA(name, sys::GenericRead | sys::GenericWrite,
                                        sys::FileShareRead | sys::FileShareWrite, nullptr, sys::OpenExisting,
                                        FileFlags, nullptr);
    return State.FileHandle != sys::InvalidHandle;
}

// Opens the file for overwriting without cutting it; a file removed since
// it was read is created again.
bool CreateOutput(const char* name) {
    State.FileHandle =
        sys::CreateFileA(name, sys::GenericWrite, 0, nullptr, sys::OpenAlways, FileFlags, nullptr);
    if (State.FileHandle != sys::InvalidHandle) return true;
    return ReportError(name, MessageUnableCreateFile);
}

static bool FailLoad(const char* name, const char* message) {
    sys::CloseHandle(State.FileHandle);
    return ReportError(name, message);
}

// A read that returns fewer bytes than measured (the file shrank in the
// meantime) fails too: the missing bytes would be written back undefined.
bool LoadFile(const char* name) {
    if (!OpenInput(name)) return ReportError(name, MessageCantOpenFile);
    uint32_t sizeHigh = 0;
    State.FileSize = sys::GetFileSize(State.FileHandle, &sizeHigh);
    if (State.FileSize == sys::InvalidFileSize && sys::GetLastError() != 0)
        return FailLoad(name, MessageCantAccessFile);
    if (!FitsIn32Bits(sizeHigh)) return FailLoad(name, MessageFileTooLarge);
    State.InputBuffer = AllocateBlock(State.FileSize);
    uint32_t read = 0;
    if (!sys::ReadFile(State.FileHandle, State.InputBuffer, State.FileSize, &read, nullptr) ||
        read != State.FileSize)
        return FailLoad(name, MessageDiskReadingError);
    sys::CloseHandle(State.FileHandle);
    return true;
}

// Writes length bytes at the file position and ends the file after them; a
// short write is a failure.
static bool WriteWhole(const uint8_t* bytes, uint32_t length) {
    uint32_t written = 0;
    return sys::WriteFile(State.FileHandle, bytes, length, &written, nullptr) && written == length &&
           sys::SetEndOfFile(State.FileHandle);
}

// The original bytes cover no more of the disk than the file held before,
// so putting them back normally succeeds when the new content did not fit.
static void WriteOutput(const char* name, uint32_t length) {
    if (WriteWhole(State.OutputBuffer, length)) return;
    bool restored = sys::SetFilePointer(State.FileHandle, 0, nullptr, sys::FileBegin) == 0 &&
                    WriteWhole(State.InputBuffer, State.FileSize);
    ReportError(name, restored ? MessageDiskWritingError : MessageOriginalNotRestored);
}

static void RewriteFile(const char* name) {
    State.OutputCapacity = static_cast<uint32_t>(
        ComputeOutputCapacity(State.FileSize, State.SearchText.Length, State.ReplaceText.Length));
    State.OutputBuffer = AllocateBlock(State.OutputCapacity);
    uint32_t length =
        ReplaceAll(State.InputBuffer, State.FileSize, State.SearchText, State.ReplaceText, State.OutputBuffer);
    if (!CreateOutput(name)) return;
    WriteOutput(name, length);
    sys::CloseHandle(State.FileHandle);
}

static void ProcessEntry() {
    State.InputBuffer = nullptr;
    State.OutputBuffer = nullptr;
    if (State.FindRecord.Attributes & sys::AttributeDirectory) return;
    if (sys::IsLink(State.FindRecord)) {
        ReportError(State.NameBuffer, MessageLinkNotFollowed);
        return;
    }
    if (LoadFile(State.NameBuffer)) {
        if (WillRewrite()) RewriteFile(State.NameBuffer);
        PrintNameLine(State.NameBuffer, ProcessedText);
    }
    if (State.InputBuffer) sys::GlobalFree(State.InputBuffer);
    if (State.OutputBuffer) sys::GlobalFree(State.OutputBuffer);
}

static void TakeEntryName() { CopyBounded(State.FindRecord.Name, State.NameBuffer, PathBufferSize); }

bool ProcessFiles(const char* pattern) {
    State.SearchHandle = sys::FindFirstFileA(pattern, &State.FindRecord);
    if (State.SearchHandle == sys::InvalidHandle) return false;
    do {
        TakeEntryName();
        ProcessEntry();
    } while (sys::FindNextFileA(State.SearchHandle, &State.FindRecord));
    sys::FindClose(State.SearchHandle);
    return true;
}
