#include "cmdline/parser.h"

#include "base/run_state.h"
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

const char LongOptionsText[] =
    "Long options:\r\n"
    "  --dry-run         write nothing; name each file that would change\r\n"
    "  --diff            write nothing; show each change as a unified diff\r\n"
    "  --exclude NAME    with -R, do not enter directories matching NAME\r\n"
    "  --pairs FILE      replace the pairs of FILE (search TAB new) in one pass\r\n"
    "  --word            replace whole words only\r\n"
    "  --ignore-case     find ASCII letters in either case\r\n"
    "  --no-journal      keep no journal of the bytes each write overwrites\r\n"
    "  --durable         sync the journal and each file to disk in turn\r\n"
    "  --recover         put back the files a killed run left half written\r\n"
    "  --undo            put back the files the last run changed\r\n"
    "  --summary         count files, rewrites, replacements and reports\r\n"
    "  --utf8            on Windows: later -src/-dest values and the names shown in UTF-8\r\n"
    "  --quiet           no banner and no Processed lines; reports still appear\r\n"
    "  --strict          exit 0 when a file changed, 1 when none did, 2 after reports\r\n"
    "  --help            show this screen\r\n"
    "  --version         show the version\r\n";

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

static char* SetRecursive(const SwitchEntry* row, char* position, RunOptions*) {
    State.Recursive = 1;
    return position + row->NameLength;
}

static char* SetProcessEscapes(const SwitchEntry* row, char* position, RunOptions*) {
    State.ProcessEscapes = 1;
    return position + row->NameLength;
}

static char* ShowUsage(const SwitchEntry* row, char* position, RunOptions*) {
    PrintText(UsageText);
    return position + row->NameLength;
}

[[noreturn]] static char* RejectSwitch(const SwitchEntry*, char* position, RunOptions*) {
    FatalExit(position, MessageInvalidSwitch);
}

// A long option that takes no value may not be given one with '='.
static char* AfterLongFlag(const SwitchEntry* row, char* position) {
    char* after = position + row->NameLength;
    if (*after == '=') RejectSwitch(row, position, nullptr);
    return after;
}

// A long option without a value sets the row's flag.
static char* SetLongFlag(const SwitchEntry* row, char* position, RunOptions* options) {
    char* after = AfterLongFlag(row, position);
    options->*row->Flag = 1;
    return after;
}

static char* SetUtf8(const SwitchEntry* row, char* position, RunOptions* options) {
    char* after = SetLongFlag(row, position, options);
    sys::UseUtf8Output(true);
    return after;
}

// A usage screen or an invalid switch later on the line comes without the
// banner too.
static char* SetQuiet(const SwitchEntry* row, char* position, RunOptions* options) {
    char* after = SetLongFlag(row, position, options);
    ReleaseBanner(false);
    return after;
}

// Parsing resumes at the end of the line: nothing after these options runs.
static char* EndOfLine(char* position) {
    while (*position != '\0') ++position;
    return position;
}

static char* ShowHelp(const SwitchEntry* row, char* position, RunOptions* options) {
    AfterLongFlag(row, position);
    PrintText(UsageText);
    PrintText(LongOptionsText);
    options->EndsRun = 1;
    return EndOfLine(position);
}

// The banner carries the version.
static char* ShowVersion(const SwitchEntry* row, char* position, RunOptions* options) {
    options->EndsRun = 1;
    return EndOfLine(AfterLongFlag(row, position));
}

// A long option's value follows as the next word or after '='.
static char* LongValueStart(const SwitchEntry* row, char* position) {
    char* start = position + row->NameLength;
    return *start == '=' ? start + 1 : SkipBlanks(start);
}

// An excluded name is matched against the names of one directory, so it
// may not hold a separator, nor be empty.
static bool IsDirectoryNamePattern(const Token& pattern) {
    if (pattern.Length == 0) return false;
    for (uint32_t i = 0; i < pattern.Length; ++i)
        if (pattern.Start[i] == '/' || pattern.Start[i] == '\\') return false;
    return true;
}

// The pattern is read from the UTF-8 line, as the mask is: it is matched
// against names, which on Windows the program meets in UTF-8, and the ANSI
// line's look-alikes would exclude other directories (?? for a name of two
// Japanese characters excludes every name of two).
static char* AddExclude(const SwitchEntry* row, char* position, RunOptions* options) {
    char* start = LongValueStart(row, position);
    Token parsed, pattern;
    char* resume = TakeValue(start, &parsed);
    if (!resume) return nullptr;
    if (parsed.Length == 0) FatalExit(position, MessageInvalidExcludePattern);
    if (!TakeToken(PlaceInUtf8(start), &pattern)) return nullptr;
    if (!IsDirectoryNamePattern(pattern)) FatalExit(position, MessageInvalidExcludePattern);
    char* kept = options->ExcludePatterns + options->ExcludeLength;
    for (uint32_t i = 0; i < pattern.Length; ++i) kept[i] = pattern.Start[i];
    kept[pattern.Length] = '\0';
    options->ExcludeLength += pattern.Length + 1;
    return resume;
}

// Copies the word at position, read from the UTF-8 line, into a buffer of
// NameBufferSize bytes, terminated; false for a quote never closed. A word
// too long for the buffer ends the run.
static bool TakeUtf8Word(char* position, char* into) {
    Token word;
    if (!TakeToken(PlaceInUtf8(position), &word)) return false;
    if (word.Length >= NameBufferSize) FatalExit("", MessageCommandLineTooLong);
    for (uint32_t i = 0; i < word.Length; ++i) into[i] = word.Start[i];
    into[word.Length] = '\0';
    return true;
}

// The name is read from the UTF-8 line, as the mask is; a later --pairs
// replaces an earlier one.
static char* TakePairsFileName(const SwitchEntry* row, char* position, RunOptions* options) {
    char* start = LongValueStart(row, position);
    Token name;
    char* resume = TakeValue(start, &name);
    if (!resume) return nullptr;
    if (name.Length == 0) FatalExit(position, MessagePairsFileNameMissing);
    return TakeUtf8Word(start, options->PairsFile) ? resume : nullptr;
}

// The rows in the order they are compared; after the end marker stands the
// row used when none matches.
static const SwitchEntry SwitchTable[] = {
    {"-R", 2, SetRecursive, nullptr, nullptr},
    {"-e", 2, SetProcessEscapes, nullptr, nullptr},
    {"-src", 4, CaptureValue, &State.SearchText, nullptr},
    {"-dest", 5, CaptureValue, &State.ReplaceText, nullptr},
    {"-h", 2, ShowUsage, nullptr, nullptr},
    {"-?", 2, ShowUsage, nullptr, nullptr},
    {"--dry-run", 9, SetLongFlag, nullptr, &RunOptions::DryRun},
    {"--exclude", 9, AddExclude, nullptr, nullptr},
    {"--summary", 9, SetLongFlag, nullptr, &RunOptions::ShowSummary},
    {"--utf8", 6, SetUtf8, nullptr, &RunOptions::Utf8},
    {"--quiet", 7, SetQuiet, nullptr, &RunOptions::Quiet},
    {"--strict", 8, SetLongFlag, nullptr, &RunOptions::Strict},
    {"--diff", 6, SetLongFlag, nullptr, &RunOptions::ShowDiff},
    {"--pairs", 7, TakePairsFileName, nullptr, nullptr},
    {"--word", 6, SetLongFlag, nullptr, &RunOptions::WholeWord},
    {"--ignore-case", 13, SetLongFlag, nullptr, &RunOptions::IgnoreCase},
    {"--no-journal", 12, SetLongFlag, nullptr, &RunOptions::NoJournal},
    {"--durable", 9, SetLongFlag, nullptr, &RunOptions::Durable},
    {"--recover", 9, SetLongFlag, nullptr, &RunOptions::Recover},
    {"--undo", 6, SetLongFlag, nullptr, &RunOptions::Undo},
    {"--help", 6, ShowHelp, nullptr, nullptr},
    {"--version", 9, ShowVersion, nullptr, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr},
    {nullptr, 0, RejectSwitch, nullptr, nullptr},
};

// Long options begin with two minus signs, which no short switch does.
static bool IsLongOption(const SwitchEntry* row) { return row->NameLength > 2 && row->Name[1] == '-'; }

// A row matches when its name is a prefix of the switch as typed. A long
// option must be the whole word, or be followed by '=' and a value, so that
// a mistyped one stays an invalid switch rather than turning into a value.
static bool RowMatches(const SwitchEntry* row, const char* position) {
    for (uint32_t i = 0; i < row->NameLength; ++i)
        if (row->Name[i] != position[i]) return false;
    if (!IsLongOption(row)) return true;
    char next = position[row->NameLength];
    return next == '\0' || IsBlank(next) || next == '=';
}

// Finds the row for the switch at position (a minus sign) and calls its
// handler; with longOnly, only a long option's row can match.
static char* DispatchSwitch(char* position, RunOptions* options, bool longOnly) {
    const SwitchEntry* row = SwitchTable;
    while (row->NameLength != 0 && !(RowMatches(row, position) && (!longOnly || IsLongOption(row)))) ++row;
    if (row->NameLength == 0) ++row;
    return row->Handler(row, position, options);
}

static ParseResult NothingToDo(bool showUsage) {
    if (showUsage) PrintText(UsageText);
    return ParseResult::NothingToDo;
}

static void WarnAboutExtraWords() {
    PrintWarning(ExtraWordsWarningStart);
    PrintWarningName(State.NameBuffer);
    PrintWarning(ExtraWordsWarningCauses);
    PrintWarning(sys::ShellExpandsWildcards ? ExtraWordsWarningShellEnd : ExtraWordsWarningWindowsEnd);
}

static bool IsLongOptionWord(const char* position) { return position[0] == '-' && position[1] == '-'; }

// After the mask only long options are read: a mistyped one ends the run
// as an invalid switch before anything is touched, since ignoring it could
// rewrite files that --dry-run or --exclude was meant to spare. Any other
// word is skipped and the warning names the mask.
static ParseResult ReadAfterMask(char* position, RunOptions* options) {
    bool skipped = false;
    for (position = SkipBlanks(position); *position != '\0'; position = SkipBlanks(position)) {
        if (IsLongOptionWord(position)) {
            position = DispatchSwitch(position, options, true);
            if (!position) return NothingToDo(true);
            continue;
        }
        skipped = true;
        Token word;
        if (!TakeToken(position, &word)) break;
        position = word.After;
    }
    if (skipped) WarnAboutExtraWords();
    return options->EndsRun ? NothingToDo(false) : ParseResult::WorkToDo;
}

// The mask is read from the UTF-8 line, at the place the parsed line has it:
// on Windows the ANSI line loses each character its code page lacks, or
// puts a look-alike in its stead (a fullwidth quote becomes '"'), and a mask
// read there would match names the user never gave.
static ParseResult TakeFileMask(char* position, RunOptions* options) {
    Token parsed;
    if (!TakeToken(position, &parsed) || !TakeUtf8Word(position, State.NameBuffer)) return NothingToDo(true);
    return ReadAfterMask(parsed.After, options);
}

// On Windows "/?" alone, as the first word, shows the usage screen, and
// nothing else runs.
static bool AsksForUsageTheWindowsWay(const char* position) {
    return sys::SlashQuestionAsksForUsage && position[0] == '/' && position[1] == '?' &&
           (position[2] == '\0' || IsBlank(position[2]));
}

ParseResult ParseCommandLine(char* text, RunOptions* options) {
    NoteParsedLine(text);
    char* position = SkipBlanks(text);
    if (*position == '\0') return NothingToDo(false);
    Token program;
    if (!TakeToken(position, &program)) return NothingToDo(true);
    position = SkipBlanks(program.After);
    if (*position == '\0' || AsksForUsageTheWindowsWay(position)) return NothingToDo(true);
    while (*position == '-') {
        position = DispatchSwitch(position, options, false);
        if (!position) return NothingToDo(true);
        position = SkipBlanks(position);
        if (*position == '\0') return NothingToDo(false);
    }
    return TakeFileMask(position, options);
}
