// The program's fixed texts. Each message begins with a blank and ends with
// CR LF, so that it reads as one line after its subject.
#pragma once

extern const char BannerText[];
inline constexpr char ProcessedText[] = " Processed\r\n";
// A dry run's line: the name, this text, the count and CR LF.
inline constexpr char WouldChangeText[] = " Would change, occurrences: ";
// A diff's line for a file that holds a zero byte: "Binary file ", the
// path, this text, the count and LF.
inline constexpr char BinaryWouldChangeText[] = " would change, occurrences: ";
extern const char ReportPrefix[];

extern const char MessageInvalidSwitch[];
extern const char MessageCantOpenFile[];
extern const char MessageCantAccessFile[];
extern const char MessageDiskReadingError[];
extern const char MessageMemoryAllocationError[];

extern const char MessageCommandLineTooLong[];
extern const char MessageValueNotInCodePage[];
extern const char MessageFileTooLarge[];
extern const char MessageDiskWritingError[];
extern const char MessageOriginalNotRestored[];
extern const char MessageInvalidFileMask[];
extern const char MessageCantEnterDirectory[];
extern const char MessageCantReadDirectory[];
extern const char MessageCantEnterDirectoryTooManyFiles[];
extern const char MessageCantEnterDirectoryNoMemory[];
extern const char MessageCantReadDirectoryTooManyFiles[];
extern const char MessageCantReadDirectoryNoMemory[];
extern const char MessageLinkNotFollowed[];
extern const char MessageFileChangedSinceRead[];
extern const char MessageCantReturnToDirectory[];
extern const char MessageInvalidExcludePattern[];
extern const char MessageCantOpenForWriting[];
extern const char MessageCantOpenFileTooManyFiles[];
extern const char MessageCantOpenFileNoMemory[];
extern const char MessageCantOpenForWritingTooManyFiles[];
extern const char MessageCantOpenForWritingNoMemory[];
extern const char MessageCantLockFile[];
extern const char MessageCantTellSize[];
extern const char MessageCantHoldInterruptions[];
extern const char MessageCantWriteJournal[];
extern const char MessagePutBackTakesNoMask[];
extern const char MessageNoLongerTheSameFile[];
extern const char MessageCantOpenFileToUndo[];
extern const char MessageChangedSinceThatRun[];
extern const char MessageNewContentLeftInPart[];
extern const char MessageRunsOwnOutput[];
extern const char MessageRunsOwnPairsFile[];
extern const char MessageRunsOwnFileList[];
extern const char MessagePairsFileNameMissing[];
extern const char MessageCantReadPairsFile[];
extern const char MessagePairsFileTooLarge[];
extern const char MessagePairsTooLargeToMatch[];
extern const char MessagePairWithoutTab[];
extern const char MessagePairSearchEmpty[];
extern const char MessagePairsLinesEndInCr[];
extern const char MessageSearchTextTwice[];
extern const char MessageSearchTextTwiceInEitherCase[];
extern const char MessageSwitchAfterMask[];
extern const char MessageFileListNameMissing[];
extern const char MessageFileListWithRecursive[];
extern const char MessageFileListWithMask[];
extern const char MessageListChangedWithDiff[];
extern const char MessageConfirmWithoutWrites[];
extern const char MessageConfirmWithoutTerminal[];
extern const char MessageInvalidColourChoice[];
extern const char MessageNoSuchFile[];
extern const char MessageIsDirectory[];
extern const char MessageNotRegularFile[];
extern const char MessageCantReadFileList[];

// Whether a report with this message tells of a file the run left alone
// by its own rule (a link, its own output, pairs file or file list, a
// directory or a special file named in a file list) rather than one it
// meant to read or write and could not: --strict counts only the others.
// Every report not named here is a failure.
bool LeavesAloneByRule(const char* message);

// On standard error, once, when a write to standard output fails.
extern const char MessageOutputLost[];

// The message that names the last error's cause where the user can do
// something about it, a lack of descriptors or of memory; plain otherwise.
const char* NamingTheCause(const char* plain, const char* tooManyFiles, const char* noMemory);
