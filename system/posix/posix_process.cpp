// Command line, working directory, console, last error and process exit.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>

#include <initializer_list>

#include "system/posix/os_calls.h"
#include "system/posix/posix_internal.h"

static uint32_t LastError;
static char* CommandLine;

void SetLastErrorCode(uint32_t code) { LastError = code; }

void SetLastErrorFromErrno() {
    switch (errno) {
        case ENOENT: LastError = sys::ErrorFileNotFound; break;
        case ENOTDIR: LastError = sys::ErrorPathNotFound; break;
        case EACCES:
        case EPERM:
        case EISDIR: LastError = sys::ErrorAccessDenied; break;
        case EMFILE:
        case ENFILE: LastError = sys::ErrorTooManyOpenFiles; break;
        case ENOMEM: LastError = sys::ErrorNotEnoughMemory; break;
        case ENOSPC: LastError = sys::ErrorDiskFull; break;
        case EPIPE: LastError = sys::ErrorNoData; break;
        case EFBIG: LastError = sys::ErrorFileTooLarge; break;
        case ENAMETOOLONG: LastError = sys::ErrorFilenameExcedRange; break;
        case EEXIST: LastError = sys::ErrorAlreadyExists; break;
        default: LastError = sys::ErrorGenFailure; break;
    }
}

static void WriteBytes(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t done = Os.write(fd, bytes, length);
        if (done <= 0) return;
        bytes += done;
        length -= static_cast<size_t>(done);
    }
}

static void WriteAll(int fd, const char* text) { WriteBytes(fd, text, strlen(text)); }

// The console does not exist yet: an argument goes to a terminal as the
// console would show a name there, each control character as '?'.
static void WriteArgument(const char* argument) {
    if (sys::GetFileType(StandardHandle(2)) != sys::FileTypeChar) return WriteAll(2, argument);
    size_t length = strlen(argument);
    for (size_t at = 0; at < length;) {
        bool control = false;
        uint32_t size = sys::MeasureShownCharacter(argument + at, length - at, &control);
        WriteBytes(2, control ? "?" : argument + at, control ? 1 : size);
        at += size;
    }
}

static bool HasBlank(const char* text) { return strpbrk(text, " \t") != nullptr; }

// The Win32 command line is one text that the program splits again: a bare
// token ends at a blank, a quoted one at the next double quote. An argument
// with a blank must be quoted, and then cannot hold a quote or a line end.
static bool CanCarry(const char* argument) {
    if (argument[0] == '"') return false;
    return !HasBlank(argument) || strpbrk(argument, "\"\r\n") == nullptr;
}

[[noreturn]] static void RefuseArgument(const char* argument) {
    WriteAll(2, "brelvan: the argument '");
    WriteArgument(argument);
    WriteAll(2,
             "' cannot be passed on: a value may not begin with a double quote, nor hold a blank "
             "together with a double quote, CR or LF; use -e and write \\q for a double quote, "
             "\\r and \\n for CR and LF\n");
    Os.exit(2);
    __builtin_unreachable();
}

static char* AppendArgument(char* out, const char* argument) {
    bool quote = argument[0] == '\0' || HasBlank(argument);
    if (quote) *out++ = '"';
    size_t length = strlen(argument);
    memcpy(out, argument, length);
    out += length;
    if (quote) *out++ = '"';
    return out;
}

// A write past a file-size limit must fail with EFBIG, so that the file's
// original bytes can be put back, rather than kill the process mid-write; a
// closed standard output loses the console text, as a failed console write
// does on Windows, and the run goes on.
static void IgnoreWriteSignals() {
    Os.signal(SIGXFSZ, SIG_IGN);
    Os.signal(SIGPIPE, SIG_IGN);
}

// Every signal that ends the process by default: Ctrl-C and Ctrl-Break
// are what ask a Windows console program to end, but here any of SIGINT,
// SIGTERM, SIGUSR1, SIGALRM, the real-time signals and more would end it.
// The synchronous faults are left out: held, they would come again at
// once. SIGKILL and SIGSTOP cannot be held at all; SIGXFSZ and SIGPIPE are
// ignored from the start. Those whose default is to stop the process, or
// to do nothing, never cut a write short. 32 and 33 are the C library's
// own.
static bool EndsTheProcess(int number) {
    if (number >= 32 && number < SIGRTMIN) return false;
    for (int other : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGKILL, SIGSTOP, SIGXFSZ, SIGPIPE, SIGCHLD, SIGCONT,
                      SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH})
        if (number == other) return false;
    return true;
}

// Interruptions are held without a system call per file: the first hold
// takes over every signal above that ends the process by default, and from
// then on the handler notes a signal that comes while a hold lasts and
// ends the process at once otherwise. A signal the program inherited as
// ignored stays ignored.
static volatile sig_atomic_t Holding;
static volatile sig_atomic_t HeldSignal;
static sys::HandlerRoutine HoldingHandler;
static bool ActionsTakenOver;
static sigset_t TakenOver;  // zero, and so empty, at start

// The terminal's mode as it was before the first SetConsoleMode, put back
// on every way out; -1 while the mode was never changed.
static volatile int ConsoleChanged = -1;
static struct termios ConsoleBefore;

// Async-signal-safe: a signal's way out passes here.
static void PutConsoleBack() {
    if (ConsoleChanged >= 0) Os.tcsetattr(ConsoleChanged, TCSANOW, &ConsoleBefore);
}

// The signal acts as it would have: its default action, raised again. In
// the handler the signal stays blocked until the handler returns, and
// acts then.
static void ActAsByDefault(int number) {
    PutConsoleBack();
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    Os.sigaction(number, &byDefault, nullptr);
    Os.raise(number);
}

// The program's handler hears of a held signal as of Ctrl-C (SIGINT) or
// Ctrl-Break (any other); the signal is held whatever it answers.
static void NoteOrAct(int number) {
    if (!Holding) return ActAsByDefault(number);
    if (HeldSignal == 0) HeldSignal = number;
    if (HoldingHandler) HoldingHandler(number == SIGINT ? sys::CtrlCEvent : sys::CtrlBreakEvent);
}

// A signal whose action was not the default (nor ours, from a takeover cut
// short) is given its action back.
static bool TakeOver(int number, const struct sigaction& noting) {
    struct sigaction old;
    if (Os.sigaction(number, &noting, &old) != 0) return false;
    bool plain = !(old.sa_flags & SA_SIGINFO);
    if (plain && old.sa_handler == NoteOrAct) return true;
    if (plain && old.sa_handler == SIG_DFL) {
        sigaddset(&TakenOver, number);
        return true;
    }
    return Os.sigaction(number, &old, nullptr) == 0;
}

static bool TakeOverSignalActions() {
    struct sigaction noting = {};
    noting.sa_handler = NoteOrAct;
    noting.sa_flags = SA_RESTART;
    sigemptyset(&noting.sa_mask);
    for (int number = 1; number <= SIGRTMAX; ++number)
        if (EndsTheProcess(number)) sigaddset(&noting.sa_mask, number);
    for (int number = 1; number <= SIGRTMAX; ++number)
        if (EndsTheProcess(number) && !TakeOver(number, noting)) return false;
    ActionsTakenOver = true;
    return true;
}

void RestoreSignalActions() {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int number = 1; number <= SIGRTMAX; ++number)
        if (sigismember(&TakenOver, number) == 1) Os.sigaction(number, &byDefault, nullptr);
    sigemptyset(&TakenOver);
    ActionsTakenOver = false;
    ConsoleChanged = -1;
    Holding = 0;
    HeldSignal = 0;
    HoldingHandler = nullptr;
}

// A signal held until the release acts then, before the call returns: by
// default the end of the process.
int sys::SetConsoleCtrlHandler(HandlerRoutine handler, int add) {
    if (add) {
        if (!ActionsTakenOver && !TakeOverSignalActions()) {
            SetLastErrorFromErrno();
            return 0;
        }
        HoldingHandler = handler;
        Holding = 1;
        return 1;
    }
    Holding = 0;
    if (HeldSignal != 0) ActAsByDefault(HeldSignal);
    return 1;
}

void sys::ReceiveArguments(int argc, char** argv) {
    IgnoreWriteSignals();
    size_t total = 1;
    for (int i = 0; i < argc; ++i) {
        if (!CanCarry(argv[i])) RefuseArgument(argv[i]);
        total += strlen(argv[i]) + 3;
    }
    Os.free(CommandLine);  // the line of arguments received before, if any
    CommandLine = static_cast<char*>(Os.malloc(total));
    if (!CommandLine) {
        WriteAll(2, "brelvan: out of memory\n");
        Os.exit(sys::ErrorNotEnoughMemory);
    }
    char* out = CommandLine;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) *out++ = ' ';
        out = AppendArgument(out, argv[i]);
    }
    *out = '\0';
}

const char* sys::GetCommandLineA() { return CommandLine ? CommandLine : ""; }

const char* sys::GetCommandLineUtf8() { return GetCommandLineA(); }

bool sys::AnsiTextMatches(const char* ansi, uint32_t ansiLength, const char* utf8, uint32_t utf8Length) {
    return ansiLength == utf8Length && memcmp(ansi, utf8, ansiLength) == 0;
}

void sys::UseUtf8Output(bool) {}

uint32_t sys::GetCurrentProcessId() { return static_cast<uint32_t>(Os.getpid()); }

void sys::GetSystemTimeAsFileTime(uint64_t* time) {
    struct timespec now = {};
    Os.clock_gettime(CLOCK_REALTIME, &now);
    *time = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint32_t sys::GetEnvironmentVariableA(const char* name, char* buffer, uint32_t size) {
    const char* value = Os.getenv(name);
    if (!value) {
        SetLastErrorCode(ErrorEnvironmentVariableNotFound);
        return 0;
    }
    size_t length = strlen(value);
    if (length >= size) return static_cast<uint32_t>(length + 1);
    memcpy(buffer, value, length + 1);
    return static_cast<uint32_t>(length);
}

uint32_t sys::GetStateFolderA(char* buffer, uint32_t size) {
    uint32_t length = GetEnvironmentVariableA("XDG_STATE_HOME", buffer, size);
    if (length != 0 && length < size && buffer[0] == '/') return length;
    const char Below[] = "/.local/state";
    length = GetEnvironmentVariableA("HOME", buffer, size);
    if (length == 0 || length >= size) return length == 0 ? 0 : length + sizeof Below - 1;
    if (length + sizeof Below > size) return length + sizeof Below;
    memcpy(buffer + length, Below, sizeof Below);
    return length + sizeof Below - 1;
}

uint32_t sys::GetCurrentDirectoryA(uint32_t size, char* buffer) {
    if (Os.getcwd(buffer, size)) return static_cast<uint32_t>(strlen(buffer));
    SetLastErrorFromErrno();
    return 0;
}

int sys::SetCurrentDirectoryByHandle(Handle directory, const char*) {
    if (Os.fchdir(HandleToFd(directory)) == 0) return 1;
    SetLastErrorFromErrno();
    return 0;
}

// Two calls, where opening ".", checking it and entering it by its handle
// took four: the check comes after the move, and a caller that finds
// itself elsewhere ends the run there.
int sys::SetCurrentDirectoryToParent(FileInformation* reached) {
    struct stat info;
    if (Os.chdir("..") != 0 || Os.fstatat(AT_FDCWD, ".", &info, 0) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    reached->Attributes = S_ISDIR(info.st_mode) ? AttributeDirectory : FileAttributeNormal;
    reached->FileSizeHigh = 0;
    reached->FileSizeLow = 0;
    reached->NumberOfLinks = static_cast<uint32_t>(info.st_nlink);
    IdentityOf(info, &reached->VolumeSerialNumber, &reached->FileIndexHigh, &reached->FileIndexLow);
    return 1;
}

sys::Handle StandardHandle(int fd) {
    static PosixFile standard[3] = {{0, 0, 0, {}}, {1, 0, 0, {}}, {2, 0, 0, {}}};
    return &standard[fd];
}

sys::Handle sys::GetStdHandle(uint32_t which) {
    if (which == StdInputHandle) return StandardHandle(0);
    if (which == StdOutputHandle) return StandardHandle(1);
    if (which == StdErrorHandle) return StandardHandle(2);
    SetLastErrorCode(ErrorGenFailure);
    return InvalidHandle;
}

// A terminal is a character device, as the console is on Windows; so are
// /dev/null and the like, as NUL is there.
uint32_t sys::GetFileType(Handle file) {
    struct stat info;
    if (Os.fstat(HandleToFd(file), &info) != 0) {
        SetLastErrorFromErrno();
        return FileTypeUnknown;
    }
    if (S_ISCHR(info.st_mode)) return FileTypeChar;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FileTypePipe;
    return FileTypeDisk;
}

static uint32_t ConsoleModeOf(const struct termios& terminal) {
    uint32_t mode = 0;
    if (terminal.c_lflag & ISIG) mode |= sys::EnableProcessedInput;
    if (terminal.c_lflag & ICANON) mode |= sys::EnableLineInput;
    if (terminal.c_lflag & ECHO) mode |= sys::EnableEchoInput;
    return mode;
}

int sys::GetConsoleMode(Handle console, uint32_t* mode) {
    struct termios terminal;
    if (!Os.isatty(HandleToFd(console)) || (mode && Os.tcgetattr(HandleToFd(console), &terminal) != 0)) {
        SetLastErrorFromErrno();
        return 0;
    }
    if (mode) *mode = ConsoleModeOf(terminal);
    return 1;
}

static void SetLocalFlag(struct termios* terminal, tcflag_t flag, bool on) {
    terminal->c_lflag = on ? terminal->c_lflag | flag : terminal->c_lflag & ~flag;
}

// Before the first change, every signal that ends the process is taken
// over, so that its way out puts the terminal back (ActAsByDefault).
int sys::SetConsoleMode(Handle console, uint32_t mode) {
    int fd = HandleToFd(console);
    struct termios terminal;
    if (Os.tcgetattr(fd, &terminal) != 0 || (!ActionsTakenOver && !TakeOverSignalActions())) {
        SetLastErrorFromErrno();
        return 0;
    }
    if (ConsoleChanged < 0) {
        ConsoleBefore = terminal;
        ConsoleChanged = fd;
    }
    SetLocalFlag(&terminal, ISIG, mode & EnableProcessedInput);
    SetLocalFlag(&terminal, ICANON, mode & EnableLineInput);
    SetLocalFlag(&terminal, ECHO, mode & EnableEchoInput);
    // A read without line input returns at the first key; with it, the
    // terminal's own counts come back.
    terminal.c_cc[VMIN] = (mode & EnableLineInput) ? ConsoleBefore.c_cc[VMIN] : 1;
    terminal.c_cc[VTIME] = (mode & EnableLineInput) ? ConsoleBefore.c_cc[VTIME] : 0;
    if (Os.tcsetattr(fd, TCSANOW, &terminal) == 0) return 1;
    SetLastErrorFromErrno();
    return 0;
}

int sys::FlushConsoleInputBuffer(Handle console) {
    if (Os.tcflush(HandleToFd(console), TCIFLUSH) == 0) return 1;
    SetLastErrorFromErrno();
    return 0;
}

int sys::ReadConsoleA(Handle console, void* buffer, uint32_t count, uint32_t* read, void*) {
    ssize_t got;
    do got = Os.read(HandleToFd(console), buffer, count);
    while (got < 0 && errno == EINTR);
    *read = got > 0 ? static_cast<uint32_t>(got) : 0;
    if (got > 0) return 1;
    if (got == 0)
        SetLastErrorCode(ErrorBrokenPipe);
    else
        SetLastErrorFromErrno();
    return 0;
}

// Standard output here is whatever the caller made it: a terminal, a pipe or
// a file all take the same bytes.
int sys::WriteConsoleA(Handle console, const void* bytes, uint32_t count, uint32_t* written) {
    return WriteFile(console, bytes, count, written, nullptr);
}

uint32_t sys::GetLastError() { return LastError; }

void sys::SetLastError(uint32_t code) { SetLastErrorCode(code); }

// The exit status reaches the parent as its low eight bits only: a failure
// code such as 256 must not read as success there.
void sys::ExitProcess(uint32_t status) {
    PutConsoleBack();
    int code = static_cast<int>(status & 0xFF);
    if (status != 0 && code == 0) code = 1;
    Os.exit(code);
    __builtin_unreachable();
}
