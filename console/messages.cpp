/*
 * Holds the fixed texts the program prints: the banner, the prefix of reports, and the messages
 * printed after a subject's first word. Most messages begin with a space, because they follow that
 * word directly, and each ends in CR LF. NamingTheCause picks among a message's variants by the
 * last system error. LeavesAloneByRule tells reports of files skipped by rule from failures by
 * comparing addresses, so callers must pass these very arrays, not copies of their text.
 */
#include "console/messages.h"

#include "system/system.h"

// Held by HoldBanner until the command line is read; ReleaseBanner prints it, or drops it for
// --quiet, and the first output printed before then lets it out.
const char BannerText[] =
    "Search/Replace utility  Version 1.2\r\n"
    "Replaces a byte string in every file that matches a mask\r\n";
// ReportError prints this before the subject's first word and the message, and the run goes on;
// FatalExit prints no prefix.
const char ReportPrefix[] = "**Fatal** ";

const char MessageInvalidSwitch[] = " Invalid switch\r\n";
const char MessageCantOpenFile[] = " Can't open file\r\n";
const char MessageCantAccessFile[] = " Can't access file\r\n";
const char MessageDiskReadingError[] = " Disk reading error\r\n";
const char MessageMemoryAllocationError[] = " Memory allocation error\r\n";

const char MessageCommandLineTooLong[] = " Command line too long\r\n";
// CaptureValue prints this when, without --utf8, a value's ANSI bytes do not match what the UTF-8
// line shows, with the typed word before it and sys::ErrorNoUnicodeTranslation set as the status.
const char MessageValueNotInCodePage[] = " Value not in the ANSI code page: give --utf8 before it\r\n";
const char MessageFileTooLarge[] = " File too large\r\n";
// The first says the file still holds its old content; the one below says putting the old content
// back failed as well.
const char MessageDiskWritingError[] = " Disk writing error, original content kept\r\n";
const char MessageOriginalNotRestored[] = " Disk writing error, original content could not be put back\r\n";
const char MessageInvalidFileMask[] = " Invalid file mask\r\n";
const char MessageCantEnterDirectory[] = " Can't enter directory\r\n";
const char MessageCantReadDirectory[] = " Can't read directory\r\n";
const char MessageCantEnterDirectoryTooManyFiles[] = " Can't enter directory: too many open files\r\n";
const char MessageCantEnterDirectoryNoMemory[] = " Can't enter directory: out of memory\r\n";
const char MessageCantReadDirectoryTooManyFiles[] = " Can't read directory: too many open files\r\n";
const char MessageCantReadDirectoryNoMemory[] = " Can't read directory: out of memory\r\n";
const char MessageLinkNotFollowed[] = " Link not followed\r\n";
const char MessageFileChangedSinceRead[] = " File changed since it was read, not written\r\n";
const char MessageCantReturnToDirectory[] = " Can't return to directory, run stopped\r\n";
const char MessageCantOpenForWriting[] = " Can't open file for writing, not written\r\n";
const char MessageCantOpenFileTooManyFiles[] = " Can't open file: too many open files\r\n";
const char MessageCantOpenFileNoMemory[] = " Can't open file: out of memory\r\n";
const char MessageCantOpenForWritingTooManyFiles[] =
    " Can't open file for writing: too many open files, not written\r\n";
const char MessageCantOpenForWritingNoMemory[] = " Can't open file for writing: out of memory, not written\r\n";
const char MessageCantLockFile[] = " Can't lock file, not written\r\n";
const char MessageCantTellSize[] = " Can't tell the file's size, not written\r\n";
const char MessageCantHoldInterruptions[] = " Can't hold interruptions, not written\r\n";
const char MessageCantWriteJournal[] = " Can't write the journal record, not written\r\n";
const char MessagePutBackTakesNoMask[] = " --recover and --undo take no file mask\r\n";
const char MessageNoLongerTheSameFile[] = " No longer the file that run changed, not put back\r\n";
const char MessageCantOpenFileToUndo[] = " Can't open file, not put back\r\n";
const char MessageChangedSinceThatRun[] = " Changed since that run, not put back\r\n";
const char MessageNewContentLeftInPart[] =
    " Changed by another program during the write, new content left in part\r\n";
const char MessageRunsOwnOutput[] = " Receives this run's output, not read\r\n";
const char MessageRunsOwnPairsFile[] = " Is this run's pairs file, not read\r\n";
const char MessageRunsOwnFileList[] = " Is this run's file list, not read\r\n";
const char MessageInvalidExcludePattern[] = " Invalid exclude pattern: give a directory name, without separators\r\n";
const char MessagePairsFileNameMissing[] = " Pairs file name missing\r\n";
const char MessageCantReadPairsFile[] = " Can't read pairs file\r\n";
const char MessagePairsFileTooLarge[] = " Pairs file too large\r\n";
const char MessagePairsTooLargeToMatch[] =
    " Pairs too large: their search texts would take more than 1 GiB of memory to match\r\n";
const char MessagePairWithoutTab[] = " Invalid pair: no tab after the search text\r\n";
const char MessagePairSearchEmpty[] = " Invalid pair: empty search text\r\n";
// The doubled backslash prints as one, so the message shows \r as it must be written in a value.
const char MessagePairsLinesEndInCr[] =
    " Invalid pairs file: its lines end in CR alone; end them in LF or CR LF, and write a CR in a value as \\r\r\n";
const char MessageSearchTextTwice[] = " Invalid pairs: the same search text twice\r\n";
const char MessageSearchTextTwiceInEitherCase[] = " Invalid pairs: the same search text twice, in either case\r\n";

// It starts with no space and names the program, because LoseOutput writes it alone to standard
// error, with no subject before it.
const char MessageOutputLost[] = "brelvan: can't write to standard output, run stopped\r\n";

const char MessageSwitchAfterMask[] =
    " Invalid switch after the mask: put switches before the mask, and -- before a mask that begins with a minus\r\n";
const char MessageFileListNameMissing[] = " File list name missing\r\n";
const char MessageFileListWithRecursive[] = " Invalid with a file list: the list names every file itself\r\n";
const char MessageFileListWithMask[] = " Invalid with a file list: give masks or a file list, not both\r\n";
const char MessageListChangedWithDiff[] = " Invalid with --diff: both would write to standard output\r\n";
const char MessageConfirmWithoutWrites[] =
    " Invalid with --dry-run, --diff, --undo or --recover: it asks before each file the run writes\r\n";
const char MessageConfirmWithoutTerminal[] = " Needs a terminal to ask on; no file was touched\r\n";
const char MessageInvalidColourChoice[] = " Invalid value: give auto, always or never\r\n";
const char MessageNoSuchFile[] = " No such file\r\n";
const char MessageIsDirectory[] = " Is a directory, not a file\r\n";
const char MessageNotRegularFile[] = " Is no regular file, not read\r\n";
const char MessageCantReadFileList[] = " Can't read file list\r\n";

// Reads the last system error, so it must be called before any other system call can replace it.
// ErrorTooManyOpenFiles picks tooManyFiles, ErrorNotEnoughMemory picks noMemory, and any other
// code, 0 included, picks plain.
const char* NamingTheCause(const char* plain, const char* tooManyFiles, const char* noMemory) {
    switch (sys::GetLastError()) {
        case sys::ErrorTooManyOpenFiles: return tooManyFiles;
        case sys::ErrorNotEnoughMemory: return noMemory;
        default: return plain;
    }
}

// Compares pointers, not text: an equal string stored elsewhere counts as a failure. ReportError
// counts every report, and counts a report as a failure unless its message is one of these six.
bool LeavesAloneByRule(const char* message) {
    const char* const byRule[] = {MessageLinkNotFollowed, MessageRunsOwnOutput, MessageRunsOwnPairsFile,
                                  MessageRunsOwnFileList, MessageIsDirectory,     MessageNotRegularFile};
    for (const char* rule : byRule)
        if (message == rule) return true;
    return false;
}
