// Full path names, resolved lexically against the working directory: "."
// and ".." segments and repeated separators are folded without looking at
// the file system, as GetFullPathNameA does on Windows.
#include <string.h>

#include "system/posix/os_calls.h"
#include "system/posix/posix_internal.h"

namespace {

// Room for the longest working directory and a path put after it.
const size_t WorkSize = 2 * sys::LongestPath;

struct PathBuilder {
    char Text[WorkSize];
    size_t Length;
};

}  // namespace

static bool AppendComponent(PathBuilder* path, const char* component, size_t length) {
    // Empty components, which come from repeated separators, and "." leave the path as it is.
    if (length == 0 || (length == 1 && component[0] == '.')) return true;
    // ".." cuts back to the previous '/', then drops that '/' unless it is the root: "/a/b"
    // becomes "/a", "/a" becomes "/", and "/" stays "/".
    if (length == 2 && component[0] == '.' && component[1] == '.') {
        while (path->Length > 1 && path->Text[path->Length - 1] != '/') --path->Length;
        if (path->Length > 1) --path->Length;
        return true;
    }
    // Two bytes on top of the component: its separator, and room for the trailing '/' or the
    // terminator that GetFullPathNameA may add.
    if (path->Length + length + 2 > WorkSize) return false;
    if (path->Length > 1) path->Text[path->Length++] = '/';
    memcpy(path->Text + path->Length, component, length);
    path->Length += length;
    return true;
}

static bool AppendPath(PathBuilder* path, const char* text) {
    while (*text) {
        // The length is 0 between two adjacent '/', which AppendComponent skips.
        size_t length = strcspn(text, "/");
        if (!AppendComponent(path, text, length)) return false;
        text += length;
        if (*text) ++text;
    }
    return true;
}

uint32_t sys::GetFullPathNameA(const char* path, uint32_t size, char* buffer, char** lastComponent) {
    if (path[0] == '\0') {
        SetLastErrorCode(ErrorInvalidName);
        return 0;
    }
    PathBuilder full;
    full.Text[0] = '/';
    full.Length = 1;
    if (path[0] != '/') {
        char cwd[sys::LongestPath];
        if (!Os.getcwd(cwd, sizeof cwd)) {
            SetLastErrorFromErrno();
            return 0;
        }
        AppendPath(&full, cwd);
    }
    // The path is not empty here, so the index is in range.
    bool endsInSeparator = path[strlen(path) - 1] == '/';
    if (!AppendPath(&full, path) || full.Length + 2 > WorkSize) {
        SetLastErrorCode(ErrorFilenameExcedRange);
        return 0;
    }
    // A trailing separator in the input is kept, except when the result is the root alone.
    if (endsInSeparator && full.Length > 1) full.Text[full.Length++] = '/';
    // The result and its terminator must fit in size; otherwise nothing is written to buffer.
    if (full.Length + 1 > size) {
        SetLastErrorCode(ErrorFilenameExcedRange);
        return 0;
    }
    memcpy(buffer, full.Text, full.Length);
    buffer[full.Length] = '\0';
    if (lastComponent) {
        // The text always begins with '/', so strrchr always finds one; a result ending in '/' has
        // no last component.
        char* slash = strrchr(buffer, '/');
        *lastComponent = slash[1] ? slash + 1 : nullptr;
    }
    return static_cast<uint32_t>(full.Length);
}
