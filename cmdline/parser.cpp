#include "cmdline/parser.h"

#include "cmdline/tokens.h"
#include "cmdline/values.h"
#include "console/console.h"
#include "system/system.h"

const char UsageText[] =
    "Usage:\r\n"
    "  brelvan [keys] <filename>\r\n"
    "Keys:\r\n"
    "  -R             enter directories recursively\r\n"
    "  -e             process esc-sequences in src/dest (\\\\, \\q, \\n, \\r, \\0)\r\n"
    "  -src \"find\"    string to be replaced\r\n"
    "  -dest \"new\"    string to be substituted\r\n"
    "  -h,?           show this screen\r\n"
    "Example:\r\n"
    "  brelvan -R -src \"Vasia Pupkin\" -dest \"Old Nick\" *.txt\r\n"
    "  brelvan -R -e -src \"\\\\r\\n\" -dest \"\" *.reg\r\n";

// The warning names the mask it took, then the usual causes of words after
// it; only a POSIX shell expands a mask, and only there do single quotes quote.
static const char ExtraWordsWarningStart[] = "brelvan: warning: the file mask is \"";
static const char ExtraWordsWarningCauses[] =
    "\"; the rest of the line is ignored. Look for a switch after the mask, a mistyped switch (a switch "
    "is known by its first letters: -Recursive is -R followed by the mask ecursive), or a value with "
    "blanks that is not ";
static const char ExtraWordsWarningShellEnd[] =
    "quoted; and quote a mask such as *.txt, as '*.txt', or the shell expands it into many names\r\n";
static const char ExtraWordsWarningWindowsEnd[] = "in double quotes\r\n";

static char* SetRecursive(const SwitchEntry* row, char* position) {
    State.Recursive = 1;
    return position + row->NameLength;
}

static char* SetProcessEscapes(const SwitchEntry* row, char* position) {
    State.ProcessEscapes = 1;
    return position + row->NameLength;
}

static char* ShowUsage(const SwitchEntry* row, char* position) {
    PrintText(UsageText);
    return position + row->NameLength;
}

static char* RejectSwitch(const SwitchEntry*, char* position) { FatalExit(position, MessageInvalidSwitch); }

// The rows in the order they are compared; after the end marker stands the
// row used when none matches.
static const SwitchEntry SwitchTable[] = {
    {"-R", 2, SetRecursive, nullptr},
    {"-e", 2, SetProcessEscapes, nullptr},
    {"-src", 4, CaptureValue, &State.SearchText},
    {"-dest", 5, CaptureValue, &State.ReplaceText},
    {"-h", 2, ShowUsage, nullptr},
    {"-?", 2, ShowUsage, nullptr},
    {nullptr, 0, nullptr, nullptr},
    {nullptr, 0, RejectSwitch, nullptr},
};

// A row matches when its name is a prefix of the switch as typed.
static bool RowMatches(const SwitchEntry* row, const char* position) {
    for (uint32_t i = 0; i < row->NameLength; ++i)
        if (row->Name[i] != position[i]) return false;
    return true;
}

// Finds the row for the switch at position (a minus sign) and calls its
// handler.
static char* DispatchSwitch(char* position) {
    const SwitchEntry* row = SwitchTable;
    while (row->NameLength != 0 && !RowMatches(row, position)) ++row;
    if (row->NameLength == 0) ++row;
    return row->Handler(row, position);
}

static ParseResult NothingToDo(bool showUsage) {
    if (showUsage) PrintText(UsageText);
    return ParseResult::NothingToDo;
}

static void WarnAboutExtraWords() {
    PrintWarning(ExtraWordsWarningStart);
    PrintWarning(State.NameBuffer);
    PrintWarning(ExtraWordsWarningCauses);
    PrintWarning(sys::ShellExpandsWildcards ? ExtraWordsWarningShellEnd : ExtraWordsWarningWindowsEnd);
}

static ParseResult TakeFileMask(char* position) {
    Token mask;
    if (!TakeToken(position, &mask)) return NothingToDo(true);
    for (uint32_t i = 0; i < mask.Length; ++i) State.NameBuffer[i] = mask.Start[i];
    State.NameBuffer[mask.Length] = '\0';
    if (*SkipBlanks(mask.After) != '\0') WarnAboutExtraWords();
    return ParseResult::WorkToDo;
}

ParseResult ParseCommandLine(char* text) {
    char* position = SkipBlanks(text);
    if (*position == '\0') return NothingToDo(false);
    Token program;
    if (!TakeToken(position, &program)) return NothingToDo(true);
    position = SkipBlanks(program.After);
    if (*position == '\0') return NothingToDo(true);
    while (*position == '-') {
        position = DispatchSwitch(position);
        if (!position) return NothingToDo(true);
        position = SkipBlanks(position);
        if (*position == '\0') return NothingToDo(false);
    }
    return TakeFileMask(position);
}
