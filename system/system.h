// The system layer: the only part of brelvan that talks to the operating
// system. Each operation keeps the name and the calling rules of the Win32
// kernel service it stands for, so the program reads the same on both
// builds. The Win32 backend forwards to kernel32; the POSIX backend is our
// own implementation of what the program expects from each service.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef _WIN32
#include <limits.h>
#endif

namespace sys {

typedef void* Handle;
const Handle InvalidHandle = reinterpret_cast<Handle>(static_cast<intptr_t>(-1));

// Win32 values the program passes; named here because windows.h defines the
// usual spellings as macros.
enum : uint32_t {
    StdInputHandle = static_cast<uint32_t>(-10),
    StdOutputHandle = static_cast<uint32_t>(-11),
    StdErrorHandle = static_cast<uint32_t>(-12),

    GenericRead = 0x80000000u,
    GenericWrite = 0x40000000u,
    FileShareRead = 1,
    FileShareWrite = 2,
    FileShareDelete = 4,

    CreateNew = 1,
    CreateAlways = 2,
    OpenExisting = 3,
    OpenAlways = 4,

    FileAttributeNormal = 0x80,
    FileFlagSequentialScan = 0x08000000u,
    FileFlagBackupSemantics = 0x02000000u,
    FileFlagOpenReparsePoint = 0x00200000u,

    InvalidFileSize = 0xFFFFFFFFu,
    FileEndOfFileInfo = 6,

    AttributeDirectory = 0x10,
    AttributeDevice = 0x40,
    AttributeReparsePoint = 0x400,

    GmemDiscardable = 0x100,

    FileTypeUnknown = 0,
    FileTypeDisk = 1,
    FileTypeChar = 2,
    FileTypePipe = 3,

    IoReparseTagMountPoint = 0xA0000003u,
    IoReparseTagSymlink = 0xA000000Cu,

    LockfileFailImmediately = 1,
    LockfileExclusiveLock = 2,

    MovefileReplaceExisting = 1,

    // Console modes: of the input, then of the output (the same bits mean
    // other things there).
    EnableProcessedInput = 1,
    EnableLineInput = 2,
    EnableEchoInput = 4,
    EnableVirtualTerminalProcessing = 4,

    CtrlCEvent = 0,
    CtrlBreakEvent = 1,
    StatusControlCExit = 0xC000013Au,
};

// Win32 error codes; the POSIX backend reports these too, so that exit
// statuses agree between the builds.
enum : uint32_t {
    ErrorFileNotFound = 2,
    ErrorPathNotFound = 3,
    ErrorTooManyOpenFiles = 4,
    ErrorAccessDenied = 5,
    ErrorNotEnoughMemory = 8,
    ErrorNoMoreFiles = 18,
    ErrorGenFailure = 31,
    ErrorSharingViolation = 32,
    ErrorLockViolation = 33,
    ErrorFileExists = 80,
    ErrorInvalidParameter = 87,
    ErrorBrokenPipe = 109,  // a read from a pipe whose writer has closed it
    ErrorDiskFull = 112,
    ErrorInvalidName = 123,
    ErrorAlreadyExists = 183,
    ErrorEnvironmentVariableNotFound = 203,
    ErrorFilenameExcedRange = 206,
    ErrorFileTooLarge = 223,
    ErrorNoData = 232,  // a write to a pipe whose reader has closed it
    ErrorNoUnicodeTranslation = 1113,
};

const uint32_t MaxPath = 260;

// Whether the program is usually started from a shell that expands an
// unquoted wildcard into file names and takes single quotes as quotes, as
// POSIX shells do; cmd.exe does neither, and PowerShell passes a wildcard on
// to a native program unexpanded.
#ifdef _WIN32
inline constexpr bool ShellExpandsWildcards = false;
#else
inline constexpr bool ShellExpandsWildcards = true;
#endif

// Whether a console shows the escapes that colour text only once its output
// mode allows them (EnableVirtualTerminalProcessing, Windows 10 on); a POSIX
// terminal always shows them.
#ifdef _WIN32
inline constexpr bool ColourNeedsConsoleMode = true;
#else
inline constexpr bool ColourNeedsConsoleMode = false;
#endif

// Whether "/?" as the first word after the program name asks for the usage
// screen, as Windows users type it; on POSIX it is a mask like any other.
#ifdef _WIN32
inline constexpr bool SlashQuestionAsksForUsage = true;
#else
inline constexpr bool SlashQuestionAsksForUsage = false;
#endif

// The longest name and path the layer hands over, terminator included. On
// Windows names and paths reach the program in UTF-8, up to three bytes for
// each UTF-16 unit: a name as the find data carry it (up to MAX_PATH - 1
// units), and a path up to the 32767 units the system takes in the \\?\ form.
// POSIX systems give bytes as they are.
#ifdef _WIN32
const uint32_t LongestName = (MaxPath - 1) * 3 + 1;
const uint32_t LongestPath = 32767 * 3 + 1;
#else
const uint32_t LongestName = MaxPath;
const uint32_t LongestPath = PATH_MAX;
#endif

// The bytes after which a path's last component begins: on Windows both
// slashes, and the colon after a drive letter.
#ifdef _WIN32
const char PathSeparators[] = "\\/:";
#else
const char PathSeparators[] = "/";
#endif

// What a directory search returns for each entry. The reparse tag is set
// for a reparse point only (WIN32_FIND_DATA's dwReserved0). The identity
// is what GetFileInformationByHandle gives for the entry once opened; the
// POSIX search tells it for directories, and it is all zero where the
// search tells none (always on Windows). The volume is 64 bits wide so
// that a POSIX device number is kept whole; Windows' serial fills the low
// half.
struct FindRecord {
    uint32_t Attributes;
    uint32_t ReparseTag;
    uint64_t VolumeSerialNumber;
    uint32_t FileIndexHigh;
    uint32_t FileIndexLow;
    char Name[LongestName];
};

// "." and ".." name the directory itself and its parent, on both platforms.
inline bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Only symbolic links and mount points lead elsewhere; other reparse points
// (cloud placeholders, deduplicated files) are ordinary files and
// directories.
inline bool IsLink(const FindRecord& record) {
    return (record.Attributes & AttributeReparsePoint) &&
           (record.ReparseTag == IoReparseTagSymlink || record.ReparseTag == IoReparseTagMountPoint);
}

// What GetFileInformationByHandle tells of an open file. The volume serial
// number and the file index together name the file itself, whatever name
// or link it was opened by.
//
// The two stamps tell whether the file was written between two looks: the
// last write's time and the last change's (content or status), in the
// system's own unit (nanoseconds on POSIX, 100 ns on Windows, where both
// are the last write's time). They are taken as they are, never compared
// as times.
struct FileInformation {
    uint32_t Attributes;
    uint64_t VolumeSerialNumber;
    uint32_t FileSizeHigh;
    uint32_t FileSizeLow;
    uint32_t NumberOfLinks;
    uint32_t FileIndexHigh;
    uint32_t FileIndexLow;
    uint64_t LastWriteTime;
    uint64_t ChangeTime;
};

// The position argument of LockFileEx and UnlockFileEx, and of ReadFile and
// WriteFile at a given offset, laid out as Win32's OVERLAPPED: the range or
// the transfer starts at OffsetHigh:Offset.
struct Overlapped {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    uint32_t Offset;
    uint32_t OffsetHigh;
    Handle Event;
};

// What SetFileInformationByHandle takes for FileEndOfFileInfo
// (FILE_END_OF_FILE_INFO): the file's new size.
struct FileEndOfFileInformation {
    int64_t EndOfFile;
};

// A console control handler: given the event, returns nonzero when it has
// dealt with it, so that the process is not ended.
typedef int (*HandlerRoutine)(uint32_t ctrlType);

// Hands the process arguments to the layer before anything else runs. The
// POSIX backend rebuilds the Win32 command line from them; an argument that
// line cannot carry ends the run here, before any output. Arguments received
// again replace those received before.
void ReceiveArguments(int argc, char** argv);

// On Windows the program's texts for names and paths are UTF-8: the layer
// converts them to and from the UTF-16 the system speaks. The command line
// comes in two forms: GetCommandLineA in the ANSI code page, where a
// character the code page lacks is lost or replaced by a look-alike (a
// fullwidth quote may become '"'), and GetCommandLineUtf8, every character
// intact. On POSIX both are the same bytes.
const char* GetCommandLineA();
const char* GetCommandLineUtf8();
// Whether the ANSI text (a word of GetCommandLineA) is exactly the UTF-8
// text (the same word of GetCommandLineUtf8): false when the code page
// lacked a character of it and Windows put a look-alike or '?' in its
// place. On POSIX, whether the bytes are the same. Meant for words of the
// command line: a text longer than 4 * MaxPath units does not match.
bool AnsiTextMatches(const char* ansi, uint32_t ansiLength, const char* utf8, uint32_t utf8Length);
// Text written to standard output or standard error reaches a console as
// UTF-16, and a pipe or a file in the ANSI code page, '?' standing for a
// character the code page lacks; switched on, UTF-8 as it is. No effect on
// POSIX, where the bytes always go out as they are.
void UseUtf8Output(bool on);
uint32_t GetCurrentDirectoryA(uint32_t size, char* buffer);
// Makes the directory open by handle (CreateFileA with
// FileFlagBackupSemantics) the working directory; path names the same
// directory, from the working directory or absolute. Windows has no such
// service: there the layer keeps a working directory of its own, a full
// path of any length, which GetCurrentDirectoryA and GetFullPathNameA give
// and every relative name is joined to; the process's own is never moved.
// The path is joined to it and checked to lead to the very directory held,
// which the open handle keeps from being renamed or removed; when it does
// not, the working directory stays and the call fails. The POSIX backend
// enters by the handle alone.
int SetCurrentDirectoryByHandle(Handle directory, const char* path);
// Moves the working directory to its parent, as SetCurrentDirectoryA("..")
// does, and tells the identity of the directory reached, for the caller to
// check that it is the one expected: when it is not, the working directory
// has moved all the same. On POSIX ".." is the working directory's real
// parent; on Windows it is folded out of the layer's working directory's
// path.
int SetCurrentDirectoryToParent(FileInformation* reached);
Handle GetStdHandle(uint32_t which);
uint32_t GetFileType(Handle file);
// Succeeds for a console (a terminal on POSIX) only, not for NUL or
// /dev/null, which GetFileType calls character devices too. The POSIX
// backend gives no mode.
int GetConsoleMode(Handle console, uint32_t* mode);
int WriteConsoleA(Handle console, const void* bytes, uint32_t count, uint32_t* written);
// The console the process runs in, whatever its standard handles were made:
// on Windows CreateFileA of "CONIN$" (input) or "CONOUT$" (output), on POSIX
// the controlling terminal (/dev/tty) for both. InvalidHandle when the
// process has none (a service, a job started without a terminal).
Handle OpenConsole(bool input);
// Sets the mode of a console's input: EnableLineInput and EnableEchoInput
// as on Windows, EnableProcessedInput leaving Ctrl-C to end the process. On
// POSIX these are the terminal's ICANON, ECHO and ISIG, and without line
// input a read returns as soon as one key comes. The mode the console had
// before the first change is put back by ExitProcess, and on POSIX before
// any signal ends the process (the actions of those signals are taken over
// as SetConsoleCtrlHandler takes them over); on Windows by a control
// handler before Ctrl-C or Ctrl-Break ends it. On Windows an output mode
// (EnableVirtualTerminalProcessing) is set too; a POSIX terminal has none.
int SetConsoleMode(Handle console, uint32_t mode);
// Drops the keys typed and not yet read, so that none typed ahead answers a
// question not yet asked.
int FlushConsoleInputBuffer(Handle console);
// Reads what the console has typed, as ReadFile does but at most one read:
// without line input, the keys typed so far, one at least; none on
// Windows when Ctrl-C came. Fails when the console is gone (a terminal
// hung up, which on POSIX reads as its end).
int ReadConsoleA(Handle console, void* buffer, uint32_t count, uint32_t* read, void* control);
uint32_t GetLastError();
void SetLastError(uint32_t code);
[[noreturn]] void ExitProcess(uint32_t status);

uint32_t GetFullPathNameA(const char* path, uint32_t size, char* buffer, char** lastComponent);

Handle FindFirstFileA(const char* pattern, FindRecord* record);
int FindNextFileA(Handle search, FindRecord* record);
int FindClose(Handle search);
// Describes the one entry that name stands for, as a search describes it,
// without following a link: a search for that exact name, in which * and ?
// are no wildcards. Windows allows neither in a name, and fails for a name
// that holds one. The POSIX backend describes a FIFO, a socket or a device,
// which its searches never list, by AttributeDevice. Nonzero when found.
int FindFileA(const char* name, FindRecord* record);
// Ends a search for "*.*" in the working directory and gives one for the
// name pattern (no directory part) in that same directory, as
// FindFirstFileA(pattern) would: a walk takes a directory's subdirectories
// and then its files from one listing. The POSIX backend takes the entries
// the pattern matches from the listing the search read, in its order, and
// does not read the directory again. On Windows, whose masks match the
// short 8.3 names as well by the system's own rules, it is a search of its
// own.
Handle FindFirstFileAgainA(Handle search, const char* pattern, FindRecord* record);

// With FileFlagBackupSemantics a directory is opened, for
// SetCurrentDirectoryByHandle and GetFileInformationByHandle; with
// FileFlagOpenReparsePoint too, a link is opened as itself, not followed.
// The POSIX backend opens files (without FileFlagBackupSemantics) that
// could be written never through a link: a link in the file's place fails
// to open, and so does anything but a regular file. It opens an existing
// file asked for reading and writing for reading only, and fails it unless
// it may be written: its handle cannot write, and ReOpenFile gives one
// that can. An existing file asked for reading only (GenericRead alone,
// without FileFlagOpenReparsePoint) it opens as Windows does: through a
// link, and a FIFO or a pipe too. A file made with CreateNew is the
// caller's alone: on POSIX only its owner may read or write it (mode 0600).
Handle CreateFileA(const char* name, uint32_t access, uint32_t share, void* security,
                   uint32_t disposition, uint32_t flags, Handle templateFile);
// A second handle of the very file the first one holds, whatever its name
// leads to now. On Windows, where the first handle can write already, a
// duplicate of it. On POSIX the file is opened again through /proc, used
// only where it is the proc file system, and the handle is given only when
// it holds the file the first one holds: the same identity, or, on an
// overlay file system, where writing copies a lower file up to a new one,
// the same size and stamps.
Handle ReOpenFile(Handle original, uint32_t access, uint32_t share, uint32_t flags);
uint32_t GetFileSize(Handle file, uint32_t* sizeHigh);
// With an Overlapped (on a handle opened without FILE_FLAG_OVERLAPPED) the
// transfer starts at its offset rather than at the file pointer: pread and
// pwrite on POSIX, where the file pointer stays where it was; Windows moves
// it past the bytes moved.
int ReadFile(Handle file, void* buffer, uint32_t count, uint32_t* done, void* overlapped);
int WriteFile(Handle file, const void* buffer, uint32_t count, uint32_t* done, void* overlapped);
// Only FileEndOfFileInfo, with a FileEndOfFileInformation: cuts or extends
// the file to that size, wherever the file pointer stands.
int SetFileInformationByHandle(Handle file, uint32_t informationClass, void* information, uint32_t size);
int CloseHandle(Handle handle);
// For a file that CreateFileA or ReOpenFile opened, the POSIX backend
// answers from the status the open read, until the handle is locked or
// written through: what names the file and its kind never change while it
// is open, but the size, the stamps and the number of links are those of
// that moment. After a lock or a write it asks the kernel each time, so
// that a look there sees the file as it is. The first GetFileSize after the
// open takes the size from the open's status too; any later one, or one
// after a write, asks the kernel.
int GetFileInformationByHandle(Handle file, FileInformation* information);
// A lock keeps out every other lock of the range: on Windows it also keeps
// out every other handle's reads and writes; on POSIX it is an advisory
// lock of the open file (an open file description lock where the system
// has one), which other programs that lock respect. An exclusive lock needs
// a handle that can write.
int LockFileEx(Handle file, uint32_t flags, uint32_t reserved, uint32_t lengthLow, uint32_t lengthHigh,
               Overlapped* position);
int UnlockFileEx(Handle file, uint32_t reserved, uint32_t lengthLow, uint32_t lengthHigh, Overlapped* position);

uint32_t GetCurrentProcessId();

// The time now, as a count in the system's own unit (nanoseconds on POSIX,
// 100 ns on Windows): the program only tells one moment from another by it.
void GetSystemTimeAsFileTime(uint64_t* time);

// The full path of the file the handle holds, as the system names it now,
// with the calling rules of GetCurrentDirectoryA: its length when it fits
// in size bytes, else the size it needs; 0 when it cannot be told. On
// Windows without the \\?\ prefix; on POSIX through /proc.
uint32_t GetFinalPathNameByHandleA(Handle file, char* buffer, uint32_t size, uint32_t flags);

// Writes what the system holds of the file to its disk.
int FlushFileBuffers(Handle file);

// The value of the environment variable, terminated, with the calling rules
// of the Win32 service: its length when it fits in size bytes, else the
// size it needs; 0 when it is not set.
uint32_t GetEnvironmentVariableA(const char* name, char* buffer, uint32_t size);

// The folder where a program keeps what it must remember for the user
// running, with the calling rules of GetEnvironmentVariableA: on Windows
// %LOCALAPPDATA%; on POSIX $XDG_STATE_HOME when it is an absolute path,
// else $HOME/.local/state.
uint32_t GetStateFolderA(char* buffer, uint32_t size);

// Makes a directory that only its owner may enter (on POSIX mode 0700; on
// Windows it takes the access of its parent).
int CreateDirectoryA(const char* path, void* security);
int DeleteFileA(const char* path);
// Renames a file, with MovefileReplaceExisting over one that exists;
// without it the move fails where the new name is taken.
int MoveFileExA(const char* existing, const char* replacement, uint32_t flags);

// Whether the open file or directory is the running user's own and nobody
// else may write it: on POSIX its owner is the effective user and neither
// its group nor others may write it. Windows has no such test in kernel32:
// there it is true, and a folder under the user's own LOCALAPPDATA is
// private by the access the system gives it.
bool IsPrivateToUser(Handle file);

// Adds or removes the one handler for Ctrl-C and Ctrl-Break. On POSIX,
// where these are signals, adding it holds every signal that could end the
// process but the synchronous faults: the handler hears of one as of
// Ctrl-C (SIGINT) or Ctrl-Break (any other), and it is held whatever the
// handler answers. Removing the handler lets a held signal act: it then
// ends the process as it would have. A signal that comes while nothing is
// held ends the process at once, as ever.
int SetConsoleCtrlHandler(HandlerRoutine handler, int add);

void* GlobalAlloc(uint32_t flags, size_t size);
void* GlobalFree(void* block);

// Not a kernel service, but what both backends and the console must agree
// on: how a text is shown on a terminal, where some bytes are commands.
// Returns how many bytes, from text (left of them), make its first
// character: a valid UTF-8 character whole, else one byte. *control tells
// whether a terminal would take that character as a command rather than
// show it: a C0 control (below 32), DEL (127), or a C1 control, either in
// UTF-8 (C2 80 to C2 9F) or as a byte of 0x80 to 0x9F that begins no valid
// UTF-8 character. Every other character, valid UTF-8 letters included, is
// shown as it is.
uint32_t MeasureShownCharacter(const char* text, size_t left, bool* control);

}  // namespace sys
