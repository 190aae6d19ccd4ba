#include "base/read_file.h"

// A size whose low part reads as the failure value is told apart by a
// cleared last error.
bool SizeOfOpenFile(sys::Handle file, uint64_t* size) {
    uint32_t sizeHigh = 0;
    uint32_t sizeLow = sys::GetFileSize(file, &sizeHigh);
    if (sizeLow == sys::InvalidFileSize && sys::GetLastError() != 0) return false;
    *size = static_cast<uint64_t>(sizeHigh) << 32 | sizeLow;
    return true;
}

bool ReadWhole(sys::Handle file, uint8_t* bytes, size_t size) {
    while (size != 0) {
        uint32_t part = static_cast<uint32_t>(size < LargestTransfer ? size : LargestTransfer);
        uint32_t read = 0;
        if (!sys::ReadFile(file, bytes, part, &read, nullptr) || read != part) return false;
        bytes += part;
        size -= part;
    }
    return true;
}
