// The two contents share a prefix and a suffix: only the lines between them
// are compared. Where both sides have as many lines there, line i stands
// against line i (a replacement that adds or removes no line end); else
// Myers' algorithm finds the shortest edit, up to MaxEdits edits, past which
// the span is shown as removed and added whole.
#include "rewrite/diff.h"

#include <string.h>

#include "console/console.h"
#include "console/memory.h"
#include "system/system.h"

namespace {

const uint32_t ContextLines = 3;
// Myers keeps one row of MaxEdits * 2 entries per edit: about 4 MiB.
const uint32_t MaxEdits = 1000;

// A line, its LF included when it has one, by offset into its side.
struct Line {
    uint32_t Start;
    uint32_t Length;
};

enum class Edit : uint8_t { Keep, Remove, Add };

struct Step {
    Edit Kind;
    Line Text;  // in after for Add, else in before
};

// The lines of one side between the shared prefix and suffix.
struct LineList {
    Line* Lines;
    uint32_t Count;
};

struct Script {
    Step* Steps;
    uint32_t Count;
};

}  // namespace

static uint32_t LineEnd(DiffSide side, uint32_t from) {
    const void* found = memchr(side.Bytes + from, '\n', side.Length - from);
    return found ? static_cast<uint32_t>(static_cast<const uint8_t*>(found) - side.Bytes) + 1 : side.Length;
}

static uint32_t LineStart(DiffSide side, uint32_t at) {
    while (at > 0 && side.Bytes[at - 1] != '\n') --at;
    return at;
}

static uint32_t CountLineEnds(DiffSide side, uint32_t end) {
    uint32_t count = 0;
    for (uint32_t at = 0; at < end; at = LineEnd(side, at)) ++count;
    return count;
}

static LineList SplitLines(DiffSide side, uint32_t from, uint32_t to) {
    uint32_t count = 0;
    for (uint32_t at = from; at < to; at = LineEnd(side, at)) ++count;
    LineList list = {reinterpret_cast<Line*>(AllocateBlock(uint64_t(count) * sizeof(Line))), count};
    uint32_t i = 0;
    for (uint32_t at = from; at < to; at = LineEnd(side, at)) list.Lines[i++] = {at, LineEnd(side, at) - at};
    return list;
}

static bool SameLine(DiffSide before, Line a, DiffSide after, Line b) {
    return a.Length == b.Length && memcmp(before.Bytes + a.Start, after.Bytes + b.Start, a.Length) == 0;
}

static void Append(Script* script, Edit kind, Line text) { script->Steps[script->Count++] = {kind, text}; }

// Line i against line i; a run of changed lines is shown removed, then
// added.
static void CompareInStep(DiffSide before, const LineList& old, DiffSide after, const LineList& now,
                          Script* script) {
    uint32_t i = 0;
    while (i < old.Count) {
        uint32_t end = i;
        while (end < old.Count && !SameLine(before, old.Lines[end], after, now.Lines[end])) ++end;
        for (uint32_t j = i; j < end; ++j) Append(script, Edit::Remove, old.Lines[j]);
        for (uint32_t j = i; j < end; ++j) Append(script, Edit::Add, now.Lines[j]);
        if (end < old.Count) Append(script, Edit::Keep, old.Lines[end]);
        i = end + 1;
    }
}

static void ReplaceWhole(const LineList& old, const LineList& now, Script* script) {
    for (uint32_t i = 0; i < old.Count; ++i) Append(script, Edit::Remove, old.Lines[i]);
    for (uint32_t i = 0; i < now.Count; ++i) Append(script, Edit::Add, now.Lines[i]);
}

// The furthest point on each diagonal k, for d edits, is kept in a row of
// 2d + 3 entries (k from -d - 1 to d + 1), the rows one after another.
static int32_t* RowOf(int32_t* rows, int32_t d) { return rows + d * (d + 2) + d + 1; }

// The rows of Myers' forward search; the number of edits, or -1 past the
// limit.
static int32_t SearchEdits(DiffSide before, const LineList& old, DiffSide after, const LineList& now,
                           int32_t limit, int32_t* rows) {
    int32_t n = static_cast<int32_t>(old.Count), m = static_cast<int32_t>(now.Count);
    for (int32_t d = 0; d <= limit; ++d) {
        int32_t* previous = d == 0 ? RowOf(rows, 0) : RowOf(rows, d - 1);
        int32_t* row = RowOf(rows, d);
        if (d == 0) previous[1] = 0;
        for (int32_t k = -d; k <= d; k += 2) {
            bool down = k == -d || (k != d && previous[k - 1] < previous[k + 1]);
            int32_t x = down ? previous[k + 1] : previous[k - 1] + 1;
            int32_t y = x - k;
            while (x < n && y < m && SameLine(before, old.Lines[x], after, now.Lines[y])) ++x, ++y;
            row[k] = x;
            if (x >= n && y >= m) return d;
        }
    }
    return -1;
}

// Walks the rows back from the end; the steps come out last first, and are
// turned round.
static void TraceEdits(const LineList& old, const LineList& now, int32_t edits, int32_t* rows, Script* script) {
    int32_t x = static_cast<int32_t>(old.Count), y = static_cast<int32_t>(now.Count);
    uint32_t first = script->Count;
    for (int32_t d = edits; d >= 0; --d) {
        int32_t k = x - y;
        int32_t previousX = 0, previousY = 0;
        if (d > 0) {
            int32_t* previous = RowOf(rows, d - 1);
            bool down = k == -d || (k != d && previous[k - 1] < previous[k + 1]);
            int32_t previousK = down ? k + 1 : k - 1;
            previousX = previous[previousK];
            previousY = previousX - previousK;
        }
        for (; x > previousX && y > previousY; --y) Append(script, Edit::Keep, old.Lines[--x]);
        if (d == 0) break;
        if (x == previousX) Append(script, Edit::Add, now.Lines[--y]);
        else Append(script, Edit::Remove, old.Lines[--x]);
    }
    for (uint32_t i = first, j = script->Count - 1; i < j; ++i, --j) {
        Step step = script->Steps[i];
        script->Steps[i] = script->Steps[j];
        script->Steps[j] = step;
    }
}

static void CompareByEdits(DiffSide before, const LineList& old, DiffSide after, const LineList& now,
                           Script* script) {
    int32_t limit = static_cast<int32_t>(old.Count + now.Count < MaxEdits ? old.Count + now.Count : MaxEdits);
    int32_t* rows = reinterpret_cast<int32_t*>(AllocateBlock(uint64_t(limit + 1) * (limit + 3) * sizeof(int32_t)));
    int32_t edits = SearchEdits(before, old, after, now, limit, rows);
    if (edits < 0) ReplaceWhole(old, now, script);
    else TraceEdits(old, now, edits, rows, script);
    sys::GlobalFree(rows);
}

static void PrintRange(uint32_t start, uint32_t count) {
    PrintCount(count == 0 ? start - 1 : start);
    if (count == 1) return;
    PrintText(",");
    PrintCount(count);
}

// A coloured line ends its colour before its LF, as git's does, so that
// a pager that cuts lines keeps no colour running on.
static void PrintStep(DiffSide before, DiffSide after, const Step& step) {
    static const char Marks[] = {' ', '-', '+'};
    static const Colour Colours[] = {Colour::Plain, Colour::Removed, Colour::Added};
    const uint8_t* bytes = (step.Kind == Edit::Add ? after.Bytes : before.Bytes) + step.Text.Start;
    bool ended = step.Text.Length != 0 && bytes[step.Text.Length - 1] == '\n';
    bool coloured = step.Kind != Edit::Keep;
    if (coloured) PrintColour(Colours[static_cast<int>(step.Kind)]);
    PrintBytes(&Marks[static_cast<int>(step.Kind)], 1);
    PrintBytes(reinterpret_cast<const char*>(bytes), step.Text.Length - (ended ? 1 : 0));
    if (coloured) PrintColour(Colour::Plain);
    PrintText(ended ? "\n" : "\n\\ No newline at end of file\n");
}

static bool IsChange(const Step& step) { return step.Kind != Edit::Keep; }

// One hunk from the change at change, through every change that follows the
// one before it by two contexts' width of kept lines or fewer; returns
// where it ends.
static uint32_t PrintHunk(DiffSide before, DiffSide after, const Script& script, uint32_t from, uint32_t change,
                          uint32_t* oldNumber, uint32_t* newNumber) {
    uint32_t start = change - from > ContextLines ? change - ContextLines : from;
    for (uint32_t i = from; i < start; ++i) ++*oldNumber, ++*newNumber;
    uint32_t last = change;
    for (uint32_t i = change; i < script.Count && i - last <= 2 * ContextLines + 1; ++i)
        if (IsChange(script.Steps[i])) last = i;
    uint32_t end = script.Count - last > ContextLines ? last + 1 + ContextLines : script.Count;
    uint32_t oldCount = 0, newCount = 0;
    for (uint32_t i = start; i < end; ++i) {
        oldCount += script.Steps[i].Kind != Edit::Add;
        newCount += script.Steps[i].Kind != Edit::Remove;
    }
    PrintColour(Colour::Range);
    PrintText("@@ -");
    PrintRange(*oldNumber, oldCount);
    PrintText(" +");
    PrintRange(*newNumber, newCount);
    PrintText(" @@");
    PrintColour(Colour::Plain);
    PrintText("\n");
    for (uint32_t i = start; i < end; ++i) PrintStep(before, after, script.Steps[i]);
    *oldNumber += oldCount;
    *newNumber += newCount;
    return end;
}

static void PrintHunks(DiffSide before, DiffSide after, const Script& script, uint32_t firstNumber) {
    uint32_t oldNumber = firstNumber, newNumber = firstNumber;
    uint32_t from = 0;
    for (uint32_t i = 0; i < script.Count; ++i) {
        if (!IsChange(script.Steps[i])) continue;
        from = PrintHunk(before, after, script, from, i, &oldNumber, &newNumber);
        i = from - 1;
    }
}

// The up to three lines before the span, and after it, stand in the script
// as kept lines, so that hunks take their context from them.
static void AppendContextBefore(DiffSide before, uint32_t spanStart, Script* script) {
    uint32_t starts[ContextLines];
    uint32_t count = 0;
    for (uint32_t at = spanStart; count < ContextLines && at > 0; at = starts[count++])
        starts[count] = LineStart(before, at - 1);
    for (uint32_t i = count; i > 0; --i) {
        uint32_t end = i == 1 ? spanStart : starts[i - 2];
        Append(script, Edit::Keep, {starts[i - 1], end - starts[i - 1]});
    }
}

static void AppendContextAfter(DiffSide before, uint32_t spanEnd, Script* script) {
    for (uint32_t i = 0, at = spanEnd; i < ContextLines && at < before.Length; ++i, at = LineEnd(before, at))
        Append(script, Edit::Keep, {at, LineEnd(before, at) - at});
}

// The span is whole lines on both sides: it begins at the start of the line
// of the first changed byte, and ends where the shared suffix holds a line
// start on both sides.
void PrintDiffHunks(DiffSide before, DiffSide after) {
    uint32_t shorter = before.Length < after.Length ? before.Length : after.Length;
    uint32_t first = 0;
    while (first < shorter && before.Bytes[first] == after.Bytes[first]) ++first;
    if (first == before.Length && first == after.Length) return;
    uint32_t start = LineStart(before, first);
    uint32_t suffix = 0;
    while (suffix < shorter - start &&
           before.Bytes[before.Length - 1 - suffix] == after.Bytes[after.Length - 1 - suffix])
        ++suffix;
    uint32_t oldEnd = before.Length - suffix, newEnd = after.Length - suffix;
    while (oldEnd < before.Length && ((oldEnd > start && before.Bytes[oldEnd - 1] != '\n') ||
                                      (newEnd > start && after.Bytes[newEnd - 1] != '\n')))
        ++oldEnd, ++newEnd;
    LineList old = SplitLines(before, start, oldEnd), now = SplitLines(after, start, newEnd);
    Script script = {reinterpret_cast<Step*>(AllocateBlock((uint64_t(old.Count) + now.Count + 2 * ContextLines) *
                                                           sizeof(Step))),
                     0};
    AppendContextBefore(before, start, &script);
    uint32_t firstNumber = CountLineEnds(before, start) + 1 - script.Count;
    if (old.Count == now.Count) CompareInStep(before, old, after, now, &script);
    else CompareByEdits(before, old, after, now, &script);
    AppendContextAfter(before, oldEnd, &script);
    PrintHunks(before, after, script, firstNumber);
    sys::GlobalFree(script.Steps);
    sys::GlobalFree(old.Lines);
    sys::GlobalFree(now.Lines);
}
