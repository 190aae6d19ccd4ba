// The Win32 backend forwards each operation to the kernel32 service of the
// same name; only the find-data record is translated.
#include <windows.h>

#include <string.h>

#include "system/system.h"

// The find data tell no file's identity; the reparse tag stands in
// dwReserved0 for a reparse point only.
static void CopyFindData(const WIN32_FIND_DATAA& data, sys::FindRecord* record) {
    record->Attributes = data.dwFileAttributes;
    record->ReparseTag = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? data.dwReserved0 : 0;
    record->VolumeSerialNumber = 0;
    record->FileIndexHigh = 0;
    record->FileIndexLow = 0;
    memcpy(record->Name, data.cFileName, sizeof record->Name);
}

static bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

static bool IsCurrentDirectory(HANDLE directory) {
    HANDLE here = ::CreateFileA(".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (here == INVALID_HANDLE_VALUE) return false;
    bool same = SameFile(here, directory);
    ::CloseHandle(here);
    return same;
}

void sys::ReceiveArguments(int, char**) {}

const char* sys::GetCommandLineA() { return ::GetCommandLineA(); }

uint32_t sys::GetCurrentDirectoryA(uint32_t size, char* buffer) { return ::GetCurrentDirectoryA(size, buffer); }

// Entered by path, the directory may yet not be the handle's: the path may
// have led through a junction, or ".." to a parent that is not the
// directory left. The working directory then goes back to where it was,
// which Windows keeps from being renamed or removed meanwhile.
int sys::SetCurrentDirectoryByHandle(Handle directory, const char* path) {
    char previous[MAX_PATH];
    DWORD length = ::GetCurrentDirectoryA(MAX_PATH, previous);
    if (length == 0 || length >= MAX_PATH || !::SetCurrentDirectoryA(path)) return 0;
    if (IsCurrentDirectory(directory)) return 1;
    ::SetCurrentDirectoryA(previous);
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
}

sys::Handle sys::GetStdHandle(uint32_t which) { return ::GetStdHandle(which); }

uint32_t sys::GetFileType(Handle file) { return ::GetFileType(file); }

int sys::WriteConsoleA(Handle console, const void* bytes, uint32_t count, uint32_t* written) {
    DWORD done = 0;
    BOOL ok = ::WriteConsoleA(console, bytes, count, &done, nullptr);
    if (written) *written = done;
    return ok;
}

uint32_t sys::GetLastError() { return ::GetLastError(); }

void sys::SetLastError(uint32_t code) { ::SetLastError(code); }

void sys::ExitProcess(uint32_t status) { ::ExitProcess(status); }

uint32_t sys::GetFullPathNameA(const char* path, uint32_t size, char* buffer, char** lastComponent) {
    return ::GetFullPathNameA(path, size, buffer, lastComponent);
}

sys::Handle sys::FindFirstFileA(const char* pattern, FindRecord* record) {
    WIN32_FIND_DATAA data;
    HANDLE search = ::FindFirstFileA(pattern, &data);
    if (search != INVALID_HANDLE_VALUE) CopyFindData(data, record);
    return search;
}

int sys::FindNextFileA(Handle search, FindRecord* record) {
    WIN32_FIND_DATAA data;
    BOOL found = ::FindNextFileA(search, &data);
    if (found) CopyFindData(data, record);
    return found;
}

int sys::FindClose(Handle search) { return ::FindClose(search); }

sys::Handle sys::CreateFileA(const char* name, uint32_t access, uint32_t share, void* security,
                             uint32_t disposition, uint32_t flags, Handle templateFile) {
    return ::CreateFileA(name, access, share, static_cast<LPSECURITY_ATTRIBUTES>(security), disposition, flags,
                         templateFile);
}

sys::Handle sys::ReOpenFile(Handle original, uint32_t access, uint32_t share, uint32_t flags) {
    return ::ReOpenFile(original, access, share, flags);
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
    DWORD moved = 0;
    BOOL ok = ::WriteFile(file, buffer, count, &moved, static_cast<LPOVERLAPPED>(overlapped));
    if (done) *done = moved;
    return ok;
}

uint32_t sys::SetFilePointer(Handle file, int32_t distance, int32_t* distanceHigh, uint32_t method) {
    LONG high = distanceHigh ? *distanceHigh : 0;
    DWORD low = ::SetFilePointer(file, distance, distanceHigh ? &high : nullptr, method);
    if (distanceHigh) *distanceHigh = high;
    return low;
}

int sys::SetEndOfFile(Handle file) { return ::SetEndOfFile(file); }

int sys::CloseHandle(Handle handle) { return ::CloseHandle(handle); }

int sys::GetFileInformationByHandle(Handle file, FileInformation* information) {
    BY_HANDLE_FILE_INFORMATION data;
    if (!::GetFileInformationByHandle(file, &data)) return 0;
    information->Attributes = data.dwFileAttributes;
    information->VolumeSerialNumber = data.dwVolumeSerialNumber;
    information->FileSizeHigh = data.nFileSizeHigh;
    information->FileSizeLow = data.nFileSizeLow;
    information->NumberOfLinks = data.nNumberOfLinks;
    information->FileIndexHigh = data.nFileIndexHigh;
    information->FileIndexLow = data.nFileIndexLow;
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

// The system calls a control handler on a thread of its own, with its own
// calling convention: this one hands the event to the program's handler.
static sys::HandlerRoutine ProgramHandler;

static BOOL WINAPI CallProgramHandler(DWORD ctrlType) { return ProgramHandler && ProgramHandler(ctrlType); }

int sys::SetConsoleCtrlHandler(HandlerRoutine handler, int add) {
    if (add) ProgramHandler = handler;
    return ::SetConsoleCtrlHandler(CallProgramHandler, add);
}

void* sys::GlobalAlloc(uint32_t flags, uint32_t size) { return ::GlobalAlloc(flags, size); }

void* sys::GlobalFree(void* block) { return ::GlobalFree(block); }
