// A Windows helper for the end-to-end tests under Wine: starts a program with
// a command line given whole, as its only argument, and exits with the
// program's status.
//
// Wine builds a started program's command line from its Unix arguments the
// way the C runtime would split it again, so a double quote inside an
// argument reaches the program as \". brelvan reads its command line itself,
// where a backslash is an ordinary byte. Our own argument, split by the C
// runtime, gives back the exact line; CreateProcessA hands it on untouched.
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2) return 125;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, argv[1], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return 126;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 126;
    GetExitCodeProcess(process.hProcess, &status);
    ExitProcess(status);
}
