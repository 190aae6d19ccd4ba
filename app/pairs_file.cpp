#include "app/pairs_file.h"

#include <string.h>

#include "base/read_file.h"
#include "cmdline/pairs_text.h"
#include "console/console.h"
#include "console/memory.h"

static void PrintPlace(uint32_t line) {
    if (line == 0) {
        PrintText("-src");
        return;
    }
    PrintText("line ");
    PrintCount(line);
}

// Names the file, then the lines when given (0 standing for -src after a
// line), and ends the run with the error that caused it, or 1.
[[noreturn]] static void RefusePairs(RunPairs* pairs, const char* file, const uint32_t* lines, uint32_t lineCount,
                                     const char* message) {
    uint32_t error = sys::GetLastError();
    PrintName(file);
    for (uint32_t i = 0; i < lineCount; ++i) {
        PrintText(i == 0 ? " " : " and ");
        PrintPlace(lines[i]);
    }
    ReleasePairs(pairs);
    sys::SetLastError(error);
    FatalExit("", message);
}

// A regular file, of the size it tells.
static bool ReadMeasured(sys::Handle file, RunPairs* pairs, uint32_t* size, bool* tooLarge) {
    uint64_t measured = 0;
    if (!SizeOfOpenFile(file, &measured)) return false;
    *tooLarge = measured > UINT32_MAX;
    if (*tooLarge) return false;
    *size = static_cast<uint32_t>(measured);
    pairs->Text = reinterpret_cast<char*>(AllocateBlock(*size));
    return ReadWhole(file, reinterpret_cast<uint8_t*>(pairs->Text), *size);
}

// A pipe (a FIFO, a shell's <(...)) tells no size: it is read to its end.
static bool ReadPipe(sys::Handle file, RunPairs* pairs, uint32_t* size, bool* tooLarge) {
    uint8_t* bytes = nullptr;
    uint64_t used = 0;
    bool read = ReadToEnd(file, &bytes, &used);
    pairs->Text = reinterpret_cast<char*>(bytes);
    *tooLarge = read && used > UINT32_MAX;
    if (!read || *tooLarge) return false;
    *size = static_cast<uint32_t>(used);
    return true;
}

// The file's bytes into pairs->Text, *size of them. The file is read
// wherever its name leads, through a link too, and nothing is written to
// it; where it is a file on disk, its identity goes into pairs, so that
// the run does not take it for one of the files to rewrite.
static void ReadPairsFile(const char* name, RunPairs* pairs, uint32_t* size) {
    sys::Handle file = sys::CreateFileA(name, sys::GenericRead, sys::FileShareRead | sys::FileShareWrite, nullptr,
                                        sys::OpenExisting, sys::FileAttributeNormal, nullptr);
    if (file == sys::InvalidHandle) RefusePairs(pairs, name, nullptr, 0, MessageCantReadPairsFile);
    bool tooLarge = false;
    const uint32_t type = sys::GetFileType(file);
    bool read = type == sys::FileTypePipe ? ReadPipe(file, pairs, size, &tooLarge)
                                          : ReadMeasured(file, pairs, size, &tooLarge);
    sys::FileInformation information;
    if (read && type == sys::FileTypeDisk && sys::GetFileInformationByHandle(file, &information)) {
        pairs->FileItself = IdentityOf(information);
        pairs->FromDisk = 1;
    }
    uint32_t error = sys::GetLastError();
    sys::CloseHandle(file);
    sys::SetLastError(error);
    if (!read) RefusePairs(pairs, name, nullptr, 0, tooLarge ? MessagePairsFileTooLarge : MessageCantReadPairsFile);
}

static void NoteDroppedByteOrderMark(const char* name) {
    PrintWarning("brelvan: ");
    PrintWarningName(name);
    PrintWarning(": the UTF-8 byte order mark at its start was dropped\r\n");
}

static void TakePairsFile(const char* name, RunPairs* pairs, uint32_t room) {
    uint32_t size = 0;
    ReadPairsFile(name, pairs, &size);
    uint64_t count = static_cast<uint64_t>(CountPairLines(pairs->Text, size)) + room;
    pairs->Pairs = reinterpret_cast<PairText*>(AllocateBlock(count * sizeof(PairText)));
    pairs->Lines = reinterpret_cast<uint32_t*>(AllocateBlock(count * sizeof(uint32_t)));
    PairsOutcome outcome = ReadPairs(pairs->Text, size, pairs->Pairs, pairs->Lines);
    sys::SetLastError(0);
    if (outcome.Refusal == PairLineWithoutTab) RefusePairs(pairs, name, &outcome.Line, 1, MessagePairWithoutTab);
    if (outcome.Refusal == PairSearchEmpty) RefusePairs(pairs, name, &outcome.Line, 1, MessagePairSearchEmpty);
    if (outcome.Refusal == PairsLinesEndInCr) RefusePairs(pairs, name, nullptr, 0, MessagePairsLinesEndInCr);
    if (outcome.ByteOrderMarkDropped) NoteDroppedByteOrderMark(name);
    pairs->Set.Count = outcome.Count;
}

// The values of -src and -dest, as one more pair.
static void AddSearchText(RunPairs* pairs) {
    PairText& pair = pairs->Pairs[pairs->Set.Count];
    pair.Search = reinterpret_cast<const uint8_t*>(State.SearchText.Start);
    pair.SearchLength = State.SearchText.Length;
    pair.Replace = reinterpret_cast<const uint8_t*>(State.ReplaceText.Start);
    pair.ReplaceLength = State.ReplaceText.Length;
    pairs->Lines[pairs->Set.Count++] = 0;
}

static void RefuseRepeatedSearch(RunPairs* pairs, const RunOptions& options, MatchRules rules) {
    uint32_t first = 0, second = 0;
    DuplicateCheck check = FindDuplicateSearch(pairs->Pairs, pairs->Set.Count, rules, &first, &second);
    if (check == DuplicateCheckOutOfMemory) FatalExit("", MessageMemoryAllocationError);
    if (check == SearchTextsDistinct) return;
    const uint32_t lines[2] = {pairs->Lines[first], pairs->Lines[second]};
    RefusePairs(pairs, options.PairsFile, lines, 2,
                rules.IgnoreCase ? MessageSearchTextTwiceInEitherCase : MessageSearchTextTwice);
}

// Pairs whose matcher would take more than its limit are refused as
// memory that cannot be had: with its status, and naming the file.
static void BuildOrRefuse(RunPairs* pairs, const RunOptions& options, MatchRules rules) {
    MatcherBuild built = BuildMatcher(pairs->Pairs, pairs->Set.Count, rules, &pairs->Built);
    if (built == MatcherBuild::OutOfMemory) FatalExit("", MessageMemoryAllocationError);
    if (built == MatcherBuild::Built) return;
    sys::SetLastError(sys::ErrorNotEnoughMemory);
    RefusePairs(pairs, options.PairsFile, nullptr, 0, MessagePairsTooLargeToMatch);
}

static void MeasureReplacements(PairSet* set) {
    set->LongestReplacement = 0;
    set->SameLengths = 1;
    for (uint32_t i = 0; i < set->Count; ++i) {
        const PairText& pair = set->Pairs[i];
        if (pair.ReplaceLength > set->LongestReplacement) set->LongestReplacement = pair.ReplaceLength;
        if (pair.ReplaceLength != pair.SearchLength) set->SameLengths = 0;
    }
}

// Counts by pair are kept for the summary of a run with a pairs file.
static void KeepCounts(PairSet* set) {
    uint64_t size = static_cast<uint64_t>(set->Count) * sizeof(uint64_t);
    set->FileCounts = reinterpret_cast<uint64_t*>(AllocateBlock(size));
    set->RunCounts = reinterpret_cast<uint64_t*>(AllocateBlock(size));
    memset(set->FileCounts, 0, size);
    memset(set->RunCounts, 0, size);
}

bool PreparePairs(const RunOptions& options, RunPairs* pairs) {
    *pairs = RunPairs{};
    const bool withFile = options.PairsFile != nullptr;
    if (!withFile && !options.WholeWord && !options.IgnoreCase && !options.Adjacent) return false;
    const uint32_t fromCommandLine = State.SearchText.Length != 0 ? 1 : 0;
    if (withFile) {
        TakePairsFile(options.PairsFile, pairs, fromCommandLine);
    } else {
        pairs->Pairs = reinterpret_cast<PairText*>(AllocateBlock(sizeof(PairText)));
        pairs->Lines = reinterpret_cast<uint32_t*>(AllocateBlock(sizeof(uint32_t)));
    }
    if (fromCommandLine) AddSearchText(pairs);
    if (pairs->Set.Count == 0) {
        ReleasePairs(pairs);
        return false;
    }
    const MatchRules rules{options.WholeWord, options.IgnoreCase};
    RefuseRepeatedSearch(pairs, options, rules);
    BuildOrRefuse(pairs, options, rules);
    pairs->Set.Pairs = pairs->Pairs;
    pairs->Set.Finder = pairs->Built;
    MeasureReplacements(&pairs->Set);
    if (withFile && options.ShowSummary) KeepCounts(&pairs->Set);
    return true;
}

static void Free(void* block) {
    if (block) sys::GlobalFree(block);
}

void ReleasePairs(RunPairs* pairs) {
    FreeMatcher(pairs->Built);
    Free(pairs->Set.FileCounts);
    Free(pairs->Set.RunCounts);
    Free(pairs->Pairs);
    Free(pairs->Lines);
    Free(pairs->Text);
    *pairs = RunPairs{};
}

void PrintPairCounts(const RunPairs& pairs, bool dryRun) {
    for (uint32_t i = 0; i < pairs.Set.Count; ++i) {
        PrintText("  ");
        PrintPlace(pairs.Lines[i]);
        PrintText(dryRun ? ": occurrences to replace " : ": occurrences replaced ");
        PrintCount(pairs.Set.RunCounts[i]);
        PrintText("\r\n");
    }
}
