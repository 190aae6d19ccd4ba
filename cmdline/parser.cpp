#include "cmdline/parser.h"

#include "base/run_state.h"
#include "cmdline/command_line.h"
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
    "Escapes after -e: \\\\ backslash, \\t tab, \\n LF, \\r CR, \\q double quote, \\0 zero byte;\r\n"
    "  any other \\x gives x\r\n"
    "Masks: every word after the first mask is one more mask; -- before a mask lets it begin with -\r\n"
    "Long options:\r\n"
    "  --dry-run         write nothing; name each file that would change\r\n"
    "  --diff            write nothing; show each change as a unified diff\r\n"
    "  --exclude NAME    with -R, do not enter directories matching NAME\r\n"
    "  --files-from FILE handle the files FILE names, one a line, instead of masks (- for input)\r\n"
    "  --files0-from FILE  the same, the names ended by zero bytes (find -print0, git ls-files -z)\r\n"
    "  --pairs FILE      replace the pairs of FILE (search TAB new) in one pass\r\n"
    "  --word            replace whole words only\r\n"
    "  --ignore-case     find ASCII letters in either case\r\n"
    "  --adjacent        test the byte right after each replacement too (aaaa a->b: bbbb)\r\n"
    "  --skip-binary     leave alone every file that holds a zero byte\r\n"
    "  --list-changed    name each changed file by its path, one a line, instead of Processed\r\n"
    "  --null            with --list-changed, end each path with a zero byte instead\r\n"
    "  --no-journal      keep no journal of the bytes each write overwrites\r\n"
    "  --durable         sync the journal and each file to disk in turn\r\n"
    "  --recover         put back the files a killed run left half written\r\n"
    "  --undo            put back the files the last run changed\r\n"
    "  --confirm         show each file's diff and ask on the terminal before writing it\r\n"
    "  --color=WHEN      colour diffs: auto (on a terminal, unless NO_COLOR is set), always, never (the default)\r\n"
    "  --summary         count files, rewrites, replacements and reports\r\n"
    "  --utf8            on Windows: later -src/-dest values and the names shown in UTF-8\r\n"
    "  --quiet           no banner and no Processed lines; reports still appear\r\n"
    "  --strict          exit 0 when a file changed, 1 when none did, 2 when a file failed\r\n"
    "  --help            show this screen\r\n"
    "  --version         show the version\r\n";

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

// --quiet and --list-changed: standard output carries no banner. The
// banner is dropped before the line is even bounded (TakeCommandLine), so
// that no end of the run, however early, shows it.
static char* SetFlagWithoutBanner(const SwitchEntry* row, char* position, RunOptions* options) {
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
    if (!TakeToken(Utf8Place(start), &pattern)) return nullptr;
    if (!IsDirectoryNamePattern(pattern)) FatalExit(position, MessageInvalidExcludePattern);
    options->ExcludePatterns = KeepPattern(pattern.Start, pattern.Length, &options->ExcludeLength);
    return resume;
}

// The word at position on the whole line, read from its UTF-8 form and
// kept to the end of the run; null for a quote never closed.
static const char* KeepUtf8Word(char* position) {
    Token word;
    if (!TakeToken(Utf8Place(position), &word)) return nullptr;
    return KeepText(word.Start, word.Length);
}

// A file's name is read from the UTF-8 line, as a mask is; an empty one
// ends the run.
static char* TakeFileName(const SwitchEntry* row, char* position, const char* missing, const char** name) {
    char* start = LongValueStart(row, position);
    Token value;
    char* resume = TakeValue(start, &value);
    if (!resume) return nullptr;
    if (value.Length == 0) FatalExit(position, missing);
    *name = KeepUtf8Word(start);
    return *name ? resume : nullptr;
}

static bool ValueIs(const Token& value, const char* word) {
    uint32_t i = 0;
    for (; i < value.Length; ++i)
        if (word[i] != value.Start[i]) return false;
    return word[i] == '\0';
}

// A later --color replaces an earlier one.
static char* TakeColourChoice(const SwitchEntry* row, char* position, RunOptions* options) {
    Token value;
    char* resume = TakeValue(LongValueStart(row, position), &value);
    if (!resume) return nullptr;
    if (ValueIs(value, "auto"))
        options->Colour = ColourChoice::Auto;
    else if (ValueIs(value, "always"))
        options->Colour = ColourChoice::Always;
    else if (ValueIs(value, "never"))
        options->Colour = ColourChoice::Never;
    else
        FatalExit(position, MessageInvalidColourChoice);
    return resume;
}

// A later --pairs replaces an earlier one.
static char* TakePairsFileName(const SwitchEntry* row, char* position, RunOptions* options) {
    return TakeFileName(row, position, MessagePairsFileNameMissing, &options->PairsFile);
}

// A later list replaces an earlier one, of either kind.
static char* TakeFileList(const SwitchEntry* row, char* position, RunOptions* options) {
    options->FileListNulSeparated = row->Flag != nullptr;
    return TakeFileName(row, position, MessageFileListNameMissing, &options->FileList);
}

// The rows in the order they are compared; after the end marker stands the
// row used when none matches.
static const SwitchEntry SwitchTable[] = {
    {"-R", 2, SetRecursive, nullptr, nullptr, SwitchSpan::Name},
    {"-e", 2, SetProcessEscapes, nullptr, nullptr, SwitchSpan::Name},
    {"-src", 4, CaptureValue, &State.SearchText, nullptr, SwitchSpan::Value},
    {"-dest", 5, CaptureValue, &State.ReplaceText, nullptr, SwitchSpan::Value},
    {"-h", 2, ShowUsage, nullptr, nullptr, SwitchSpan::Name},
    {"-?", 2, ShowUsage, nullptr, nullptr, SwitchSpan::Name},
    {"--dry-run", 9, SetLongFlag, nullptr, &RunOptions::DryRun, SwitchSpan::Name},
    {"--exclude", 9, AddExclude, nullptr, nullptr, SwitchSpan::Value},
    {"--summary", 9, SetLongFlag, nullptr, &RunOptions::ShowSummary, SwitchSpan::Name},
    {"--utf8", 6, SetUtf8, nullptr, &RunOptions::Utf8, SwitchSpan::Name},
    {"--quiet", 7, SetFlagWithoutBanner, nullptr, &RunOptions::Quiet, SwitchSpan::Name},
    {"--strict", 8, SetLongFlag, nullptr, &RunOptions::Strict, SwitchSpan::Name},
    {"--diff", 6, SetLongFlag, nullptr, &RunOptions::ShowDiff, SwitchSpan::Name},
    {"--pairs", 7, TakePairsFileName, nullptr, nullptr, SwitchSpan::Value},
    {"--word", 6, SetLongFlag, nullptr, &RunOptions::WholeWord, SwitchSpan::Name},
    {"--ignore-case", 13, SetLongFlag, nullptr, &RunOptions::IgnoreCase, SwitchSpan::Name},
    {"--adjacent", 10, SetLongFlag, nullptr, &RunOptions::Adjacent, SwitchSpan::Name},
    {"--skip-binary", 13, SetLongFlag, nullptr, &RunOptions::SkipBinary, SwitchSpan::Name},
    {"--list-changed", 14, SetFlagWithoutBanner, nullptr, &RunOptions::ListChanged, SwitchSpan::Name},
    {"--null", 6, SetLongFlag, nullptr, &RunOptions::NullEnded, SwitchSpan::Name},
    // The flag only tells the two lists apart.
    {"--files-from", 12, TakeFileList, nullptr, nullptr, SwitchSpan::Value},
    {"--files0-from", 13, TakeFileList, nullptr, &RunOptions::FileListNulSeparated, SwitchSpan::Value},
    {"--no-journal", 12, SetLongFlag, nullptr, &RunOptions::NoJournal, SwitchSpan::Name},
    {"--durable", 9, SetLongFlag, nullptr, &RunOptions::Durable, SwitchSpan::Name},
    {"--recover", 9, SetLongFlag, nullptr, &RunOptions::Recover, SwitchSpan::Name},
    {"--undo", 6, SetLongFlag, nullptr, &RunOptions::Undo, SwitchSpan::Name},
    {"--confirm", 9, SetLongFlag, nullptr, &RunOptions::Confirm, SwitchSpan::Name},
    {"--color", 7, TakeColourChoice, nullptr, nullptr, SwitchSpan::Value},
    {"--help", 6, ShowHelp, nullptr, nullptr, SwitchSpan::Line},
    {"--version", 9, ShowVersion, nullptr, nullptr, SwitchSpan::Line},
    {nullptr, 0, nullptr, nullptr, nullptr, SwitchSpan::Name},
    {nullptr, 0, RejectSwitch, nullptr, nullptr, SwitchSpan::Name},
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

// The row of the switch at position (a minus sign): the first that
// matches, or the fallback row after the end marker; with longOnly, only a
// long option's row can match.
static const SwitchEntry* FindRow(const char* position, bool longOnly) {
    const SwitchEntry* row = SwitchTable;
    while (row->NameLength != 0 && !(RowMatches(row, position) && (!longOnly || IsLongOption(row)))) ++row;
    return row->NameLength == 0 ? row + 1 : row;
}

static char* DispatchSwitch(char* position, RunOptions* options) {
    const SwitchEntry* row = FindRow(position, false);
    return row->Handler(row, position, options);
}

// A word of two minus signs alone: every word after it is a mask, also one
// that begins with a minus.
static bool IsEndOfSwitches(const char* position) {
    return position[0] == '-' && position[1] == '-' && (position[2] == '\0' || IsBlank(position[2]));
}

// Where the switch at position ends on the line, its value included, as
// its handler reads it; null for a value that opens a quote it never
// closes.
static char* SwitchEnd(const SwitchEntry* row, char* position) {
    if (row->Span == SwitchSpan::Line) return EndOfLine(position);
    if (row->Span == SwitchSpan::Name) return position + row->NameLength;
    char* start = IsLongOption(row) ? LongValueStart(row, position) : SkipBlanks(position + row->NameLength);
    Token value;
    return TakeToken(start, &value) ? value.After : nullptr;
}

// Cuts [start, end) out of the line with the blanks before it, where a
// blank or the line's end follows, so that the bounded line reads as if
// the words had never stood there.
static void CutWords(char* start, char* end, CutKind kind) {
    char* from = start;
    if (*end == '\0' || IsBlank(*end))
        while (IsBlank(from[-1])) --from;
    CutFromLine(from, start, end, kind);
}

// A word on the line that is not a switch: a mask, cut out when it is not
// the first. Null for a quote never closed.
static char* SplitOffMask(char* position, bool* maskSeen) {
    Token word;
    if (!TakeToken(position, &word)) return nullptr;
    if (*maskSeen) CutWords(position, word.After, CutKind::Mask);
    *maskSeen = true;
    return word.After;
}

// A switch on the line: a long option is cut out with its value, and so is
// every other minus word after the mask, which the parse refuses in its
// turn. A switch that cannot stand there is skipped as a word, for the
// parse to refuse. Null where the line can be read no further: a value
// that opens a quote it never closes, or the end that --help and
// --version make.
static char* SplitOffSwitch(char* position, bool maskSeen) {
    const SwitchEntry* row = FindRow(position, false);
    if (IsLongOption(row)) {
        char* end = SwitchEnd(row, position);
        if (!end) return nullptr;
        CutWords(position, end, CutKind::LongOption);
        if (row->Handler == SetFlagWithoutBanner && position[row->NameLength] != '=') ReleaseBanner(false);
        return row->Span == SwitchSpan::Line ? nullptr : end;
    }
    Token word;
    TakeToken(position, &word);  // a word that begins with a minus begins with no quote
    if (maskSeen) {
        CutWords(position, word.After, CutKind::Refused);
        return word.After;
    }
    return row->Handler == RejectSwitch ? word.After : SwitchEnd(row, position);
}

// Reads the whole line as the parse will, word by word, and cuts out what
// the bounded line leaves out.
static void SplitLine(char* line) {
    Token program;
    char* position = SkipBlanks(line);
    if (*position == '\0' || !TakeToken(position, &program)) return;
    bool maskSeen = false, switchesEnded = false;
    for (position = SkipBlanks(program.After); *position != '\0'; position = SkipBlanks(position)) {
        if (switchesEnded || *position != '-') {
            position = SplitOffMask(position, &maskSeen);
        } else if (IsEndOfSwitches(position)) {
            if (maskSeen) CutWords(position, position + 2, CutKind::EndOfSwitches);
            switchesEnded = true;
            position += 2;
        } else {
            position = SplitOffSwitch(position, maskSeen);
        }
        if (!position) return;
    }
}

bool TakeCommandLine(const char* ansi, const char* utf8) {
    KeepWholeLine(ansi, utf8);
    SplitLine(WholeLine());
    return BoundLine();
}

static ParseResult NothingToDo(bool showUsage) {
    if (showUsage) PrintText(UsageText);
    return ParseResult::NothingToDo;
}

// The mask after the first, read from the UTF-8 line and kept.
static bool KeepMask(LineCut* cut) {
    cut->Kept = KeepUtf8Word(cut->Word);
    return cut->Kept != nullptr;
}

// A switch after the mask would change what the run does, were it applied
// or ignored; the run ends before any file is touched.
[[noreturn]] static void RefuseAfterMask(const char* position) {
    FatalExit(position, position[1] == '-' ? MessageInvalidSwitch : MessageSwitchAfterMask);
}

// False when a value cannot be read.
static bool ApplyCut(LineCut* cut, RunOptions* options) {
    switch (cut->Kind) {
        case CutKind::LongOption: {
            const SwitchEntry* row = FindRow(cut->Word, true);
            return row->Handler(row, cut->Word, options) != nullptr;
        }
        case CutKind::Mask: return KeepMask(cut);
        case CutKind::Refused: RefuseAfterMask(cut->Word);
        case CutKind::EndOfSwitches: return true;
    }
    return true;
}

// Applies, in their order, the cuts that stood on the line before
// position; false when a value cannot be read.
static bool ApplyCutsBefore(char* position, char* text, RunOptions* options) {
    while (LineCut* cut = NextCutUpTo(static_cast<uint32_t>(position - text)))
        if (!ApplyCut(cut, options)) return false;
    return true;
}

// A file list replaces the masks, and names each file itself.
static ParseResult WithFileList(bool masked, RunOptions* options) {
    if (!options->FileList) return masked ? ParseResult::WorkToDo : ParseResult::NothingToDo;
    if (masked) FatalExit(State.NameBuffer, MessageFileListWithMask);
    if (State.Recursive) FatalExit("-R", MessageFileListWithRecursive);
    return ParseResult::WorkToDo;
}

// Once the line is read whole: what it asks for.
static ParseResult LineRead(bool masked, RunOptions* options) {
    if (options->EndsRun) return ParseResult::NothingToDo;
    if (options->ListChanged && options->ShowDiff) FatalExit("--list-changed", MessageListChangedWithDiff);
    if (options->Confirm && (options->DryRun || options->ShowDiff || options->Undo || options->Recover))
        FatalExit("--confirm", MessageConfirmWithoutWrites);
    return WithFileList(masked, options);
}

// The mask is read from the UTF-8 line, at the place the parsed line has it:
// on Windows the ANSI line loses each character its code page lacks, or
// puts a look-alike in its stead (a fullwidth quote becomes '"'), and a mask
// read there would match names the user never gave. After it the line
// holds nothing but what the cuts took out, unless it opens a quote it
// never closes.
static ParseResult TakeFileMask(char* position, char* text, RunOptions* options) {
    Token parsed, mask;
    if (!TakeToken(position, &parsed) || !TakeToken(Utf8Place(WholePlace(position)), &mask)) return NothingToDo(true);
    if (mask.Length >= NameBufferSize) FatalExit("", MessageCommandLineTooLong);
    for (uint32_t i = 0; i < mask.Length; ++i) State.NameBuffer[i] = mask.Start[i];
    State.NameBuffer[mask.Length] = '\0';
    char* rest = SkipBlanks(parsed.After);
    if (!ApplyCutsBefore(EndOfLine(rest), text, options) || *rest != '\0') return NothingToDo(true);
    return LineRead(true, options);
}

// On Windows "/?" alone, as the first word, shows the usage screen, and
// nothing else runs.
static bool AsksForUsageTheWindowsWay(const char* position) {
    return sys::SlashQuestionAsksForUsage && position[0] == '/' && position[1] == '?' &&
           (position[2] == '\0' || IsBlank(position[2]));
}

ParseResult ParseCommandLine(char* text, RunOptions* options) {
    NoteParsedLine(text);
    ForgetUtf8Values();
    char* position = SkipBlanks(text);
    if (*position == '\0') return NothingToDo(false);
    Token program;
    if (!TakeToken(position, &program)) return NothingToDo(true);
    position = SkipBlanks(program.After);
    if ((*position == '\0' && !LineHasCuts()) || AsksForUsageTheWindowsWay(position)) return NothingToDo(true);
    while (*position == '-' && !IsEndOfSwitches(position)) {
        if (!ApplyCutsBefore(position, text, options)) return NothingToDo(true);
        position = DispatchSwitch(position, options);
        if (!position) return NothingToDo(true);
        position = SkipBlanks(position);
    }
    if (IsEndOfSwitches(position)) position = SkipBlanks(position + 2);
    if (!ApplyCutsBefore(position, text, options)) return NothingToDo(true);
    if (*position != '\0') return TakeFileMask(position, text, options);
    return LineRead(false, options);
}
