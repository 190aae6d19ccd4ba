// Fuzzes the command-line parser with arbitrary command-line bytes.
//
// The input, cut at its first zero byte, becomes the command line as the
// driver takes it (TakeCommandLine, in both forms): its long options and
// the masks after the first cut out, the rest copied into CommandBuffer;
// a line whose rest does not fit is dropped as the driver drops it. Each line is parsed twice over the
// fake backend, which turns the process exit of an invalid switch back into
// a return: once from a heap copy of exactly the bounded line's length, where the
// address sanitizer sees any read past the terminator, and once from
// CommandBuffer itself, where the values and the mask are checked:
//  - SearchText and ReplaceText lie inside the line (with --utf8, inside
//    the UTF-8 values' buffer, which holds no more than the line),
//    terminator excluded;
//  - after a parse with work to do, NameBuffer holds a terminator and the
//    mask, and every mask after it, is a run of the line's bytes;
//  - both parses agree in result, exit, output, switches and value offsets.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/run_state.h"
#include "cmdline/command_line.h"
#include "cmdline/parser.h"
#include "console/console.h"
#include "cmdline/values.h"
#include "system/fake/fake_system.h"

namespace {

char* ParseText;
ParseResult Result;
RunOptions Options;

void Parse() { Result = ParseCommandLine(ParseText, &Options); }

// -1 for a value never set.
long OffsetOf(const TextValue& value, const char* base) { return value.Start ? value.Start - base : -1; }

struct Outcome {
    bool Exited;
    int Status;
    ParseResult Result;
    std::string Console, Errors;
    uint8_t Recursive, Escapes;
    long SearchOffset, ReplaceOffset;
    uint32_t SearchLength, ReplaceLength;

    bool operator==(const Outcome& o) const {
        return Exited == o.Exited && Status == o.Status && (Exited || Result == o.Result) && Console == o.Console &&
               Errors == o.Errors && Recursive == o.Recursive && Escapes == o.Escapes &&
               SearchOffset == o.SearchOffset && ReplaceOffset == o.ReplaceOffset &&
               SearchLength == o.SearchLength && ReplaceLength == o.ReplaceLength;
    }
};

// A fresh state with the line in CommandBuffer, as the driver leaves it;
// false when the line does not fit.
bool TakeLine(const std::string& line) {
    FlushOutput();
    memset(&State, 0, sizeof State);
    Options = {};
    fake::Reset();
    fake::FlushBeforeReading(FlushOutput);
    State.OutputHandle = sys::GetStdHandle(sys::StdOutputHandle);
    return TakeCommandLine(line.c_str(), line.c_str());
}

Outcome ParseFrom(char* text) {
    ParseText = text;
    Result = ParseResult::NothingToDo;
    Outcome outcome;
    outcome.Exited = fake::RunUntilExit(Parse, &outcome.Status);
    outcome.Result = Result;
    outcome.Console = fake::ConsoleOutput();
    outcome.Errors = fake::ErrorOutput();
    outcome.Recursive = State.Recursive;
    outcome.Escapes = State.ProcessEscapes;
    const char* base = Options.Utf8 ? Utf8ValueBytes() : text;
    outcome.SearchOffset = OffsetOf(State.SearchText, base);
    outcome.ReplaceOffset = OffsetOf(State.ReplaceText, base);
    outcome.SearchLength = State.SearchText.Length;
    outcome.ReplaceLength = State.ReplaceText.Length;
    return outcome;
}

[[noreturn]] void Fail(const char* what, const std::string& line) {
    fprintf(stderr, "parser_fuzzer: %s; line (%zu bytes): ", what, line.size());
    for (unsigned char byte : line) fprintf(stderr, byte >= 32 && byte < 127 ? "%c" : "\\x%02x", byte);
    fprintf(stderr, "\n");
    abort();
}

void CheckValue(const TextValue& value, size_t lineLength, const char* what, const std::string& line) {
    if (!value.Start) {
        if (value.Length != 0) Fail(what, line);
        return;
    }
    const char* text = Options.Utf8 ? Utf8ValueBytes() : State.CommandBuffer;
    if (value.Start < text || value.Start > text + lineLength) Fail(what, line);
    if (value.Length > static_cast<size_t>(text + lineLength - value.Start)) Fail(what, line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    if (!TakeLine(line)) return 0;
    const std::string bounded = State.CommandBuffer;

    char* exact = static_cast<char*>(malloc(bounded.size() + 1));
    memcpy(exact, bounded.c_str(), bounded.size() + 1);
    Outcome onHeap = ParseFrom(exact);
    free(exact);

    TakeLine(line);
    Outcome inBuffer = ParseFrom(State.CommandBuffer);
    CheckValue(State.SearchText, bounded.size(), "SearchText outside the line", line);
    CheckValue(State.ReplaceText, bounded.size(), "ReplaceText outside the line", line);
    if (!inBuffer.Exited && inBuffer.Result == ParseResult::WorkToDo) {
        if (!memchr(State.NameBuffer, '\0', PathBufferSize)) Fail("mask in NameBuffer not terminated", line);
        if (line.find(State.NameBuffer) == std::string::npos) Fail("mask is not a run of the line", line);
        uint32_t cursor = 0;
        while (const char* mask = NextMask(&cursor))
            if (line.find(mask) == std::string::npos) Fail("a later mask is not a run of the line", line);
    }
    if (inBuffer.Exited && inBuffer.Status == 0) Fail("exit with status 0", line);
    if (!(onHeap == inBuffer)) Fail("the parses from the heap and from CommandBuffer disagree", line);
    fake::Restore();
    return 0;
}
