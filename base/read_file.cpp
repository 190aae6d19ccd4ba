#include "base/read_file.h"

#include "base/blocks.h"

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

// A pipe may give a part of what was asked at a time; on Windows its end
// is a read that fails with a broken pipe.
bool ReadToEnd(sys::Handle file, uint8_t** block, uint64_t* size) {
    uint64_t capacity = 0;
    *size = 0;
    for (;;) {
        if (!TakeGrownBlock(block, &capacity, *size, *size + 2)) return false;
        uint64_t room = capacity - *size - 1;
        uint32_t asked = static_cast<uint32_t>(room < LargestTransfer ? room : LargestTransfer), read = 0;
        if (!sys::ReadFile(file, *block + *size, asked, &read, nullptr))
            return sys::GetLastError() == sys::ErrorBrokenPipe;
        if (read == 0) return true;
        *size += read;
    }
}
