// The Win32 backend forwards each operation to the kernel32 service of the
// same name, in its UTF-16 form: the program's names and paths are UTF-8 and
// are converted here, and a relative name is joined to the layer's own
// working directory, so that paths of any length work.
#include <windows.h>

#include <string.h>

#include "system/system.h"

// The program's records that the services take as they are.
static_assert(sys::FileEndOfFileInfo == static_cast<uint32_t>(::FileEndOfFileInfo), "FILE_INFO_BY_HANDLE_CLASS");
static_assert(sizeof(sys::FileEndOfFileInformation) == sizeof(FILE_END_OF_FILE_INFO), "FILE_END_OF_FILE_INFO");
static_assert(sizeof(sys::Overlapped) == sizeof(OVERLAPPED), "OVERLAPPED");

// The longest path the system takes, in UTF-16 units with the terminator.
const DWORD LongPathUnits = 32768;

static bool Utf8Output;

// Fails with ERROR_INVALID_NAME for bytes that are not UTF-8, rather than
// letting them turn into replacement characters that name another file.
static bool WidenName(const char* text, wchar_t* wide, DWORD capacity) {
    int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, static_cast<int>(capacity));
    if (units > 0) return true;
    ::SetLastError(::GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_NAME);
    return false;
}

// Gives a terminated UTF-16 text to the program in UTF-8 with the calling
// rules of the ANSI services: the length without the terminator when it
// fits in size bytes, else the size needed, terminator included.
static uint32_t NarrowForProgram(const wchar_t* wide, uint32_t size, char* buffer) {
    int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return 0;
    if (static_cast<uint32_t>(needed) > size) return static_cast<uint32_t>(needed);
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, buffer, needed, nullptr, nullptr);
    return static_cast<uint32_t>(needed - 1);
}

// Paths. The layer's working directory, and every path it builds, is a
// full path in the plain form: a root ("C:" or "\\server\share") followed
// by "\name" for each component, or by a lone "\" when there is none. The
// working directory is the one record the layer keeps for the process.
static wchar_t CurrentDirectory[LongPathUnits];

// A name from the program on its way to the system, in storage of the
// calling operation's own, so that any number of paths can be in hand at
// once: widened into Name, then joined to the working directory and
// resolved into Joined. A path too long for the plain form goes to the
// system in the \\?\ form, made in Name, which is free again by then.
struct SystemName {
    wchar_t Name[LongPathUnits + 8];
    wchar_t Joined[LongPathUnits];
};

static bool IsSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

static bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

static bool IsDriveLetter(wchar_t unit) { return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z'); }

static const wchar_t* SkipComponent(const wchar_t* at) {
    while (*at && !IsSeparator(*at)) ++at;
    return at;
}

// The length of the root of a full path: "C:", or "\\server\share".
static DWORD RootLength(const wchar_t* path) {
    if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        const wchar_t* share = SkipComponent(path + 2);
        return static_cast<DWORD>(SkipComponent(*share ? share + 1 : share) - path);
    }
    return IsDriveLetter(path[0]) && path[1] == L':' ? 2 : 0;
}

// Windows passes a path in the \\?\ form to the file system as it is: "."
// and ".." are not resolved, '/' is no separator, nothing is trimmed. So the
// layer resolves every path itself, textually, as the system does with the
// plain form: "." is dropped, ".." drops the component before it (never the
// root), and either slash separates.
static bool AppendComponents(wchar_t* path, DWORD* length, DWORD rootLength, const wchar_t* rest) {
    while (*rest) {
        while (IsSeparator(*rest)) ++rest;
        const wchar_t* end = SkipComponent(rest);
        DWORD units = static_cast<DWORD>(end - rest);
        if (units == 2 && rest[0] == L'.' && rest[1] == L'.') {
            while (*length > rootLength && path[*length - 1] != L'\\') --*length;
            if (*length > rootLength) --*length;
        } else if (units > 0 && !(units == 1 && rest[0] == L'.')) {
            if (*length + 1 + units >= LongPathUnits) {
                ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
                return false;
            }
            path[(*length)++] = L'\\';
            memcpy(path + *length, rest, units * sizeof(wchar_t));
            *length += units;
        }
        rest = end;
    }
    return true;
}

// Copies a full path in the plain form as the base of a joined one, without
// the separator after a bare root.
static DWORD CopyBase(const wchar_t* base, wchar_t* path) {
    DWORD length = static_cast<DWORD>(wcslen(base));
    memcpy(path, base, length * sizeof(wchar_t));
    if (length > RootLength(base) && path[length - 1] == L'\\') --length;
    return length;
}

// The layer's working directory starts as the process's.
static bool KnowCurrentDirectory() {
    if (CurrentDirectory[0]) return true;
    DWORD length = ::GetCurrentDirectoryW(LongPathUnits, CurrentDirectory);
    if (length > 0 && length < LongPathUnits) return true;
    CurrentDirectory[0] = L'\0';
    return false;
}

// Where a name that is not a full path starts from: the working directory,
// or for a drive-relative name ("D:name") on another drive, that drive's
// current directory, which the system keeps for the process.
static DWORD JoinBase(const wchar_t* name, wchar_t* path) {
    if (!KnowCurrentDirectory()) return 0;
    bool otherDrive =
        IsDriveLetter(name[0]) && name[1] == L':' && (name[0] | 0x20) != (CurrentDirectory[0] | 0x20);
    if (!otherDrive) return CopyBase(CurrentDirectory, path);
    wchar_t drive[3] = {name[0], L':', L'\0'};
    wchar_t directory[MAX_PATH];
    DWORD length = ::GetFullPathNameW(drive, MAX_PATH, directory, nullptr);
    if (length == 0 || length >= MAX_PATH) return 0;
    return CopyBase(directory, path);
}

// The name, a UTF-16 text, joined to the working directory and resolved
// into joined; a trailing separator is kept. A name in the \\?\ form is
// taken as the full path it names.
static bool JoinToCurrentDirectory(wchar_t* name, wchar_t* joined) {
    if (StartsWith(name, L"\\\\?\\UNC\\")) {
        name += 6;
        name[0] = L'\\';
    } else if (StartsWith(name, L"\\\\?\\")) {
        name += 4;
    }
    if (!*name) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    DWORD rootLength = RootLength(name), length = 0;
    const wchar_t* rest = name;
    if (rootLength > 0 && (rootLength > 2 || IsSeparator(name[2]))) {
        length = rootLength;
        for (DWORD i = 0; i < length; ++i) joined[i] = IsSeparator(name[i]) ? L'\\' : name[i];
        rest = name + rootLength;
    } else {
        length = JoinBase(name, joined);
        if (length == 0) return false;
        if (IsSeparator(name[0]))
            length = rootLength = RootLength(joined);
        else
            rootLength = RootLength(joined);
        if (IsDriveLetter(name[0]) && name[1] == L':') rest = name + 2;
    }
    if (!AppendComponents(joined, &length, rootLength, rest)) return false;
    bool endsInSeparator = *rest && IsSeparator(rest[wcslen(rest) - 1]);
    if ((length == rootLength || endsInSeparator) && length + 1 < LongPathUnits) joined[length++] = L'\\';
    joined[length] = L'\0';
    return true;
}

static bool JoinName(const char* name, SystemName* path) {
    return WidenName(name, path->Name, LongPathUnits) && JoinToCurrentDirectory(path->Name, path->Joined);
}

// The plain form serves paths shorter than MAX_PATH; a longer one goes in
// the \\?\ form (\\?\UNC\server\share\... for a network path), which the
// system takes up to 32767 units long.
static const wchar_t* ForSystem(SystemName* path) {
    const wchar_t* joined = path->Joined;
    if (wcslen(joined) < MAX_PATH) return joined;
    bool network = joined[0] == L'\\' && joined[1] == L'\\';
    wcscpy(path->Name, network ? L"\\\\?\\UNC" : L"\\\\?\\");
    wcscat(path->Name, network ? joined + 1 : joined);
    return path->Name;
}

// A name from the program as the system takes it, in path's storage.
static const wchar_t* SystemPathOf(const char* name, SystemName* path) {
    return JoinName(name, path) ? ForSystem(path) : nullptr;
}

// The find data tell no file's identity; the reparse tag stands in
// dwReserved0 for a reparse point only. Every name of up to MAX_PATH - 1
// units fits the record's name in UTF-8.
static void CopyFindData(const WIN32_FIND_DATAW& data, sys::FindRecord* record) {
    record->Attributes = data.dwFileAttributes;
    record->ReparseTag = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? data.dwReserved0 : 0;
    record->VolumeSerialNumber = 0;
    record->FileIndexHigh = 0;
    record->FileIndexLow = 0;
    NarrowForProgram(data.cFileName, sizeof record->Name, record->Name);
}

static bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

static bool IsDirectoryHeld(const wchar_t* path, HANDLE directory) {
    HANDLE there = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (there == INVALID_HANDLE_VALUE) return false;
    bool same = SameFile(there, directory);
    ::CloseHandle(there);
    if (!same) ::SetLastError(ERROR_PATH_NOT_FOUND);
    return same;
}

void sys::ReceiveArguments(int, char**) {}

const char* sys::GetCommandLineA() { return ::GetCommandLineA(); }

static char* CommandLineUtf8;

const char* sys::GetCommandLineUtf8() {
    if (CommandLineUtf8) return CommandLineUtf8;
    const wchar_t* line = ::GetCommandLineW();
    int size = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return "";
    CommandLineUtf8 = static_cast<char*>(::GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size)));
    if (!CommandLineUtf8) return "";
    ::WideCharToMultiByte(CP_UTF8, 0, line, -1, CommandLineUtf8, size, nullptr, nullptr);
    return CommandLineUtf8;
}

// Read back in the code page, the ANSI bytes give the very characters of
// the UTF-8 text only when the code page held each of them: a best-fit
// look-alike ("l" for an l with a stroke) or the default character reads
// back as itself. This holds for every code page, UTF-8 as the ANSI one
// included.
bool sys::AnsiTextMatches(const char* ansi, uint32_t ansiLength, const char* utf8, uint32_t utf8Length) {
    if (ansiLength == 0 || utf8Length == 0) return ansiLength == utf8Length;
    const int capacity = 4 * MaxPath;
    wchar_t fromAnsi[capacity], fromUtf8[capacity];
    int ansiUnits = ::MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(ansiLength), fromAnsi, capacity);
    int utf8Units = ::MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(utf8Length), fromUtf8, capacity);
    return ansiUnits > 0 && ansiUnits == utf8Units &&
           memcmp(fromAnsi, fromUtf8, ansiUnits * sizeof(wchar_t)) == 0;
}

void sys::UseUtf8Output(bool on) { Utf8Output = on; }

uint32_t sys::GetCurrentDirectoryA(uint32_t size, char* buffer) {
    if (!KnowCurrentDirectory()) return 0;
    return NarrowForProgram(CurrentDirectory, size, buffer);
}

// Joined to the working directory, the path may yet not lead to the
// handle's directory: through a junction, or by ".." to a parent that is
// not the directory left. The working directory then stays.
int sys::SetCurrentDirectoryByHandle(Handle directory, const char* path) {
    SystemName storage;
    const wchar_t* reached = SystemPathOf(path, &storage);
    if (!reached || !IsDirectoryHeld(reached, directory)) return 0;
    wcscpy(CurrentDirectory, storage.Joined);
    return 1;
}

static void CopyFileInformation(const BY_HANDLE_FILE_INFORMATION& data, sys::FileInformation* information) {
    information->Attributes = data.dwFileAttributes;
    information->VolumeSerialNumber = data.dwVolumeSerialNumber;
    information->FileSizeHigh = data.nFileSizeHigh;
    information->FileSizeLow = data.nFileSizeLow;
    information->NumberOfLinks = data.nNumberOfLinks;
    information->FileIndexHigh = data.nFileIndexHigh;
    information->FileIndexLow = data.nFileIndexLow;
    information->LastWriteTime =
        static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    information->ChangeTime = information->LastWriteTime;
}

// ".." is folded out of the layer's working directory, through the link
// the user may have named for the start, which is followed here as it was
// there.
int sys::SetCurrentDirectoryToParent(FileInformation* reached) {
    SystemName storage;
    const wchar_t* parent = SystemPathOf("..", &storage);
    if (!parent) return 0;
    HANDLE directory = ::CreateFileW(parent, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION data;
    bool told = ::GetFileInformationByHandle(directory, &data);
    ::CloseHandle(directory);
    if (!told) return 0;
    CopyFileInformation(data, reached);
    wcscpy(CurrentDirectory, storage.Joined);
    return 1;
}

sys::Handle sys::GetStdHandle(uint32_t which) { return ::GetStdHandle(which); }

uint32_t sys::GetFileType(Handle file) { return ::GetFileType(file); }

int sys::GetConsoleMode(Handle console, uint32_t* mode) {
    DWORD got = 0;
    if (!::GetConsoleMode(console, &got)) return 0;
    if (mode) *mode = got;
    return 1;
}

// Output. The program's text is converted a piece at a time, in storage of
// the call's own; a piece ends on a character's boundary. Text that is not
// UTF-8 (a value taken from the ANSI command line) shows replacement
// characters.
const uint32_t TextPiece = 4096;

static uint32_t PieceLength(const char* bytes, uint32_t count) {
    if (count <= TextPiece) return count;
    uint32_t length = TextPiece;
    while (length > TextPiece - 4 && (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80) --length;
    return length;
}

static int WidenText(const char* bytes, uint32_t count, wchar_t* units) {
    return ::MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(count), units, TextPiece);
}

static bool WriteTextToConsole(HANDLE console, const char* bytes, uint32_t count) {
    wchar_t units[TextPiece];
    while (count > 0) {
        uint32_t piece = PieceLength(bytes, count);
        DWORD done = 0;
        if (!::WriteConsoleW(console, units, WidenText(bytes, piece, units), &done, nullptr)) return false;
        bytes += piece;
        count -= piece;
    }
    return true;
}

// No best fit: a character the code page lacks becomes '?', never a
// look-alike that reads as another name.
static bool WriteTextInCodePage(HANDLE file, const char* bytes, uint32_t count) {
    wchar_t units[TextPiece];
    char inCodePage[2 * TextPiece];  // a double-byte code page takes two bytes a unit
    while (count > 0) {
        uint32_t piece = PieceLength(bytes, count);
        int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units, WidenText(bytes, piece, units),
                                           inCodePage, sizeof inCodePage, "?", nullptr);
        DWORD done = 0;
        if (!::WriteFile(file, inCodePage, static_cast<DWORD>(length), &done, nullptr) ||
            done != static_cast<DWORD>(length))
            return false;
        bytes += piece;
        count -= piece;
    }
    return true;
}

// Only the standard streams carry the program's text; every file it
// rewrites has a handle of its own. Where the code page is UTF-8 itself,
// the text goes out as it is.
static bool TakesCodePageText(HANDLE file) {
    return !Utf8Output && ::GetACP() != CP_UTF8 &&
           (file == ::GetStdHandle(STD_OUTPUT_HANDLE) || file == ::GetStdHandle(STD_ERROR_HANDLE));
}

int sys::WriteConsoleA(Handle console, const void* bytes, uint32_t count, uint32_t* written) {
    bool ok = WriteTextToConsole(console, static_cast<const char*>(bytes), count);
    if (written) *written = ok ? count : 0;
    return ok;
}

uint32_t sys::GetLastError() { return ::GetLastError(); }

void sys::SetLastError(uint32_t code) { ::SetLastError(code); }

sys::Handle sys::OpenConsole(bool input) {
    return ::CreateFileW(input ? L"CONIN$" : L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The modes the consoles had before their first change, put back on every
// way out: a console keeps its mode after the process ends. The program
// changes one input and at most two outputs (standard output and the
// console of its questions).
struct ConsoleBefore {
    HANDLE Console;
    DWORD Mode;
};
static ConsoleBefore ConsolesBefore[3];
static volatile LONG ConsolesChanged;

static void PutConsolesBack() {
    for (LONG i = 0; i < ConsolesChanged; ++i) ::SetConsoleMode(ConsolesBefore[i].Console, ConsolesBefore[i].Mode);
}

// Called on a thread of its own before the handler that ends the process;
// the event goes on to it.
static BOOL WINAPI PutConsolesBackFirst(DWORD) {
    PutConsolesBack();
    return FALSE;
}

static bool KeepModeBefore(HANDLE console) {
    for (LONG i = 0; i < ConsolesChanged; ++i)
        if (ConsolesBefore[i].Console == console) return true;
    DWORD mode = 0;
    if (ConsolesChanged == LONG{sizeof ConsolesBefore / sizeof ConsolesBefore[0]} || !::GetConsoleMode(console, &mode))
        return false;
    if (ConsolesChanged == 0 && !::SetConsoleCtrlHandler(PutConsolesBackFirst, TRUE)) return false;
    ConsolesBefore[ConsolesChanged] = {console, mode};
    ::InterlockedIncrement(&ConsolesChanged);
    return true;
}

int sys::SetConsoleMode(Handle console, uint32_t mode) {
    return KeepModeBefore(console) && ::SetConsoleMode(console, mode);
}

int sys::FlushConsoleInputBuffer(Handle console) { return ::FlushConsoleInputBuffer(console); }

int sys::ReadConsoleA(Handle console, void* buffer, uint32_t count, uint32_t* read, void* control) {
    DWORD got = 0;
    BOOL ok = ::ReadConsoleA(console, buffer, count, &got, static_cast<PCONSOLE_READCONSOLE_CONTROL>(control));
    *read = ok ? got : 0;
    return ok;
}

void sys::ExitProcess(uint32_t status) {
    PutConsolesBack();
    ::ExitProcess(status);
}

// As Windows does, the last component is not set for a path that ends in a
// separator.
uint32_t sys::GetFullPathNameA(const char* path, uint32_t size, char* buffer, char** lastComponent) {
    SystemName storage;
    if (!JoinName(path, &storage)) return 0;
    uint32_t length = NarrowForProgram(storage.Joined, size, buffer);
    if (lastComponent && length > 0 && length < size) {
        char* last = strrchr(buffer, '\\') + 1;
        *lastComponent = *last ? last : nullptr;
    }
    return length;
}

sys::Handle sys::FindFirstFileA(const char* pattern, FindRecord* record) {
    SystemName storage;
    const wchar_t* path = SystemPathOf(pattern, &storage);
    if (!path) return InvalidHandle;
    WIN32_FIND_DATAW data;
    HANDLE search = ::FindFirstFileW(path, &data);
    if (search != INVALID_HANDLE_VALUE) CopyFindData(data, record);
    return search;
}

int sys::FindNextFileA(Handle search, FindRecord* record) {
    WIN32_FIND_DATAW data;
    BOOL found = ::FindNextFileW(search, &data);
    if (found) CopyFindData(data, record);
    return found;
}

int sys::FindClose(Handle search) { return ::FindClose(search); }

// FindFirstFileW takes * and ?, and < > " too, as wildcards; a name holding
// one names no file on Windows.
int sys::FindFileA(const char* name, FindRecord* record) {
    if (strpbrk(name, "*?<>\"")) {
        ::SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    Handle search = FindFirstFileA(name, record);
    if (search == InvalidHandle) return 0;
    ::FindClose(search);
    return 1;
}

// A mask matches the short 8.3 names too, by rules only the system's own
// search keeps: the pattern gets a search of its own.
sys::Handle sys::FindFirstFileAgainA(Handle search, const char* pattern, FindRecord* record) {
    ::FindClose(search);
    return FindFirstFileA(pattern, record);
}

sys::Handle sys::CreateFileA(const char* name, uint32_t access, uint32_t share, void* security,
                             uint32_t disposition, uint32_t flags, Handle templateFile) {
    SystemName storage;
    const wchar_t* path = SystemPathOf(name, &storage);
    if (!path) return InvalidHandle;
    return ::CreateFileW(path, access, share, static_cast<LPSECURITY_ATTRIBUTES>(security), disposition, flags,
                         templateFile);
}

// The program opens every file for reading and writing here, since that
// raises no change event on Windows: a duplicate of the handle that read the
// file writes it, with the same access. (Wine provides no ReOpenFile.)
sys::Handle sys::ReOpenFile(Handle original, uint32_t, uint32_t, uint32_t) {
    HANDLE process = ::GetCurrentProcess(), copy = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(process, original, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return InvalidHandle;
    return copy;
}

uint32_t sys::GetFileSize(Handle file, uint32_t* sizeHigh) {
    DWORD high = 0;
    DWORD low = ::GetFileSize(file, &high);
    if (sizeHigh) *sizeHigh = high;
    return low;
}

int sys::ReadFile(Handle file, void* buffer, uint32_t count, uint32_t* done, void* overlapped) {
    DWORD moved = 0;
    BOOL ok = ::ReadFile(file, buffer, count, &moved, static_cast<LPOVERLAPPED>(overlapped));
    if (done) *done = moved;
    return ok;
}

int sys::WriteFile(Handle file, const void* buffer, uint32_t count, uint32_t* done, void* overlapped) {
    if (!overlapped && TakesCodePageText(file)) {
        bool ok = WriteTextInCodePage(file, static_cast<const char*>(buffer), count);
        if (done) *done = ok ? count : 0;
        return ok;
    }
    DWORD moved = 0;
    BOOL ok = ::WriteFile(file, buffer, count, &moved, static_cast<LPOVERLAPPED>(overlapped));
    if (done) *done = moved;
    return ok;
}

int sys::SetFileInformationByHandle(Handle file, uint32_t informationClass, void* information, uint32_t size) {
    return ::SetFileInformationByHandle(file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(informationClass), information,
                                        size);
}

int sys::CloseHandle(Handle handle) { return ::CloseHandle(handle); }

int sys::GetFileInformationByHandle(Handle file, FileInformation* information) {
    BY_HANDLE_FILE_INFORMATION data;
    if (!::GetFileInformationByHandle(file, &data)) return 0;
    CopyFileInformation(data, information);
    return 1;
}

static OVERLAPPED ToOverlapped(const sys::Overlapped* position) {
    OVERLAPPED overlapped = {};
    overlapped.Offset = position->Offset;
    overlapped.OffsetHigh = position->OffsetHigh;
    overlapped.hEvent = position->Event;
    return overlapped;
}

int sys::LockFileEx(Handle file, uint32_t flags, uint32_t reserved, uint32_t lengthLow, uint32_t lengthHigh,
                    Overlapped* position) {
    OVERLAPPED overlapped = ToOverlapped(position);
    return ::LockFileEx(file, flags, reserved, lengthLow, lengthHigh, &overlapped);
}

int sys::UnlockFileEx(Handle file, uint32_t reserved, uint32_t lengthLow, uint32_t lengthHigh, Overlapped* position) {
    OVERLAPPED overlapped = ToOverlapped(position);
    return ::UnlockFileEx(file, reserved, lengthLow, lengthHigh, &overlapped);
}

uint32_t sys::GetCurrentProcessId() { return ::GetCurrentProcessId(); }

void sys::GetSystemTimeAsFileTime(uint64_t* time) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    *time = static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

int sys::FlushFileBuffers(Handle file) { return ::FlushFileBuffers(file); }

uint32_t sys::GetFinalPathNameByHandleA(Handle file, char* buffer, uint32_t size, uint32_t) {
    wchar_t named[LongPathUnits];
    DWORD units = ::GetFinalPathNameByHandleW(file, named, LongPathUnits, FILE_NAME_NORMALIZED);
    if (units == 0 || units >= LongPathUnits) return 0;
    const wchar_t* path = named;
    if (StartsWith(path, L"\\\\?\\UNC\\")) {
        path += 6;
        named[6] = L'\\';
    } else if (StartsWith(path, L"\\\\?\\")) {
        path += 4;
    }
    return NarrowForProgram(path, size, buffer);
}

// The value is UTF-8, as every text the layer hands the program. A value
// holds at most 32767 units.
uint32_t sys::GetEnvironmentVariableA(const char* name, char* buffer, uint32_t size) {
    wchar_t wideName[256];
    if (!WidenName(name, wideName, 256)) return 0;
    wchar_t value[LongPathUnits];
    DWORD units = ::GetEnvironmentVariableW(wideName, value, LongPathUnits);
    if (units == 0 || units >= LongPathUnits) return 0;
    return NarrowForProgram(value, size, buffer);
}

uint32_t sys::GetStateFolderA(char* buffer, uint32_t size) { return GetEnvironmentVariableA("LOCALAPPDATA", buffer, size); }

int sys::CreateDirectoryA(const char* path, void*) {
    SystemName storage;
    const wchar_t* wide = SystemPathOf(path, &storage);
    return wide && ::CreateDirectoryW(wide, nullptr);
}

int sys::DeleteFileA(const char* path) {
    SystemName storage;
    const wchar_t* wide = SystemPathOf(path, &storage);
    return wide && ::DeleteFileW(wide);
}

int sys::MoveFileExA(const char* existing, const char* replacement, uint32_t flags) {
    SystemName fromStorage, toStorage;
    const wchar_t* from = SystemPathOf(existing, &fromStorage);
    const wchar_t* to = from ? SystemPathOf(replacement, &toStorage) : nullptr;
    return to && ::MoveFileExW(from, to, flags);
}

bool sys::IsPrivateToUser(Handle) { return true; }

// The system calls a control handler on a thread of its own, with its own
// calling convention: this one hands the event to the program's handler.
static sys::HandlerRoutine ProgramHandler;

static BOOL WINAPI CallProgramHandler(DWORD ctrlType) { return ProgramHandler && ProgramHandler(ctrlType); }

int sys::SetConsoleCtrlHandler(HandlerRoutine handler, int add) {
    if (add) ProgramHandler = handler;
    return ::SetConsoleCtrlHandler(CallProgramHandler, add);
}

void* sys::GlobalAlloc(uint32_t flags, size_t size) { return ::GlobalAlloc(flags, size); }

void* sys::GlobalFree(void* block) { return ::GlobalFree(block); }
