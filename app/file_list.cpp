#include "app/file_list.h"

#include "base/read_file.h"
#include "console/console.h"

static bool IsStandardInput(const char* name) { return name[0] == '-' && name[1] == '\0'; }

// The list ends the run when it cannot be read, with the error that caused
// it: the run would handle other files than the list names. It is read
// wherever its name leads, through a link, or from a pipe (a FIFO, a
// shell's <(...)), to its end; where it is a file on disk, its identity is
// kept, so that the run does not take it for one of the files to rewrite.
void ReadFileList(const RunOptions& options, FileList* list) {
    *list = FileList{};
    list->NulSeparated = options.FileListNulSeparated != 0;
    const char* name = options.FileList;
    bool input = IsStandardInput(name);
    sys::Handle file = input ? sys::GetStdHandle(sys::StdInputHandle)
                             : sys::CreateFileA(name, sys::GenericRead, sys::FileShareRead | sys::FileShareWrite,
                                                nullptr, sys::OpenExisting, sys::FileAttributeNormal, nullptr);
    uint8_t* bytes = nullptr;
    bool read = file != sys::InvalidHandle && ReadToEnd(file, &bytes, &list->Size);
    list->Text = reinterpret_cast<char*>(bytes);
    sys::FileInformation information;
    if (read && !input && sys::GetFileType(file) == sys::FileTypeDisk &&
        sys::GetFileInformationByHandle(file, &information)) {
        list->Identity = IdentityOf(information);
        list->Identified = true;
    }
    uint32_t error = sys::GetLastError();
    if (file != sys::InvalidHandle && !input) sys::CloseHandle(file);
    sys::SetLastError(error);
    if (!read) FatalExit(name, MessageCantReadFileList);
    list->Text[list->Size] = '\0';
    sys::SetLastError(0);
}

const char* NextListedName(FileList* list) {
    const char separator = list->NulSeparated ? '\0' : '\n';
    while (list->Next < list->Size) {
        char* name = list->Text + list->Next;
        uint64_t end = list->Next;
        while (end < list->Size && list->Text[end] != separator) ++end;
        list->Text[end] = '\0';
        list->Next = end + 1;
        if (!list->NulSeparated && end > 0 && list->Text[end - 1] == '\r') list->Text[end - 1] = '\0';
        if (name[0] != '\0') return name;
    }
    return nullptr;
}

void ReleaseFileList(FileList* list) {
    if (list->Text) sys::GlobalFree(list->Text);
    *list = FileList{};
}
