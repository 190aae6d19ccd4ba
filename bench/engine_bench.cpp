// Throughput of ReplaceAll, of CountOccurrences, and of what the program
// runs on a file that changes, beside memcpy of the same buffer
// into the same output, case by case; and of replacing many texts at once
// through the multi-text matcher, by the number of pairs. The buffers are built and touched once
// per case, outside the timed loop, so that neither page faults nor building
// the input are timed; all runs of a case share them.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "rewrite/engine.h"
#include "rewrite/matcher.h"

namespace {

const uint32_t MiB = 1024 * 1024;

struct Case {
    const char* Name;
    std::string Search;
    std::string Replacement;
    uint32_t MatchSpacing;  // 0: a run of the search text's first byte
};

const std::string Word = "deadline";  // in no word of Vocabulary

const Case Cases[] = {
    {"RareWord", Word, "due date", 1 * MiB},
    {"WordEvery64", Word, "due date", 64},
    {"OneByteRun", "a", "b", 0},
    {"AaaabRun", "aaaab", "x", 0},
    {"Adversarial", std::string(30, 'a') + "b" + std::string(30, 'a'), "x", 0},
};

const char* const Vocabulary[] = {
    "the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "was", "with", "be", "by",
    "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an",
    "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has", "there",
    "been", "if", "more", "when", "will", "would", "who", "so", "no", "file", "line", "value",
    "error", "return", "size", "buffer", "read", "write", "string", "search", "replace", "text",
    "directory", "name", "data", "length", "output"};

// English-like lines of common words, with the search text every
// MatchSpacing bytes.
void FillText(uint8_t* text, uint32_t size, const Case& c) {
    uint32_t state = 2463534242u;  // xorshift32: fast and the same on every run
    uint32_t i = 0, line = 0;
    while (i < size) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const char* word = Vocabulary[state % (sizeof Vocabulary / sizeof Vocabulary[0])];
        for (; *word && i < size; ++word, ++line) text[i++] = static_cast<uint8_t>(*word);
        if (i < size) text[i++] = line > 70 ? '\n' : ' ';
        if (line > 70) line = 0;
    }
    for (uint32_t at = c.MatchSpacing / 2; at + c.Search.size() <= size; at += c.MatchSpacing)
        memcpy(text + at, c.Search.data(), c.Search.size());
}

// The window the program makes a file's new content in.
const size_t Window = 4u << 20;

struct Buffers {
    const Case* For = nullptr;
    uint32_t Size = 0;
    std::unique_ptr<uint8_t[]> Input, Output;
};

Buffers& Prepare(const Case& c, uint32_t size) {
    static Buffers buffers;
    if (buffers.For == &c && buffers.Size == size) return buffers;
    buffers = Buffers();  // frees the previous case's buffers first
    buffers.Input.reset(new uint8_t[size]);
    if (c.MatchSpacing == 0)
        memset(buffers.Input.get(), c.Search[0], size);
    else
        FillText(buffers.Input.get(), size, c);
    std::string search = c.Search;
    TextValue s{&search[0], static_cast<uint32_t>(search.size())};
    uint32_t count = CountOccurrences(buffers.Input.get(), size, s);
    uint32_t replaceLength = static_cast<uint32_t>(c.Replacement.size());
    uint64_t room = OutputRoom(size, ReplacedLength(size, count, s.Length, replaceLength));
    if (room < Window) room = Window;  // the rewrite's window
    buffers.Output.reset(new uint8_t[room]);
    memset(buffers.Output.get(), 0, room);
    buffers.For = &c;
    buffers.Size = size;
    return buffers;
}

// What a timed loop runs: ReplaceAll alone, the count alone (what a dry
// run costs), or what the program runs for a file that changes: the first
// occurrence found, then the new content made from there on through a
// window of 4 MiB, used again for each piece (the write of each piece is
// not timed).
enum class Work { Replace, Count, Rewrite };


uint64_t RewriteOnce(const Buffers& b, uint32_t size, TextValue s, TextValue r) {
    size_t first = FindFirstOccurrence(b.Input.get(), size, s);
    Replacer replacer;
    StartReplacer(&replacer, b.Input.get(), size, first, s, r);
    uint64_t made = 0;
    for (size_t piece; (piece = ReplaceSome(&replacer, b.Output.get(), Window)) != 0;) made += piece;
    return made;
}

void Engine(benchmark::State& state, const Case* c, uint32_t size, bool avx2, Work work) {
    Buffers& b = Prepare(*c, size);
    const bool detected = EngineUsesAvx2;
    EngineUsesAvx2 = avx2;
    std::string search = c->Search, replacement = c->Replacement;
    TextValue s{&search[0], static_cast<uint32_t>(search.size())};
    TextValue r{&replacement[0], static_cast<uint32_t>(replacement.size())};
    for (auto _ : state) {
        uint64_t result = work == Work::Replace ? ReplaceAll(b.Input.get(), size, s, r, b.Output.get())
                          : work == Work::Count ? CountOccurrences(b.Input.get(), size, s)
                                                : RewriteOnce(b, size, s, r);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    EngineUsesAvx2 = detected;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void Memcpy(benchmark::State& state, const Case* c, uint32_t size) {
    Buffers& b = Prepare(*c, size);
    for (auto _ : state) {
        memcpy(b.Output.get(), b.Input.get(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// Source-like text for the matcher: lines of indented statements made of
// common words, one token in 32 an identifier Symbol(j) with j below
// SymbolRange; pair i searches for Symbol(i), so that with 10,000 pairs
// about half of those identifiers are replaced.
const uint32_t SymbolRange = 20000;

std::string Symbol(uint32_t j) {
    return std::string(Vocabulary[j % (sizeof Vocabulary / sizeof Vocabulary[0])]) + "_" + std::to_string(j);
}

void FillSource(std::string* text, size_t size) {
    static const char* const Punctuation[] = {" = ", "(", ", ", ");\n    ", " + ", "->", " ", "[", "]"};
    uint32_t state = 2463534242u;
    while (text->size() < size) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        if (state % 32 == 0)
            *text += Symbol(state / 32 % SymbolRange);
        else
            *text += Vocabulary[state / 32 % (sizeof Vocabulary / sizeof Vocabulary[0])];
        *text += Punctuation[state / 4096 % (sizeof Punctuation / sizeof Punctuation[0])];
    }
    text->resize(size);
}

struct PairsBuffers {
    std::string Input;
    std::unique_ptr<uint8_t[]> Output;
};

PairsBuffers& PreparePairs(size_t size) {
    static PairsBuffers buffers;
    if (buffers.Input.size() == size) return buffers;
    buffers.Input.clear();
    FillSource(&buffers.Input, size);
    buffers.Output.reset(new uint8_t[2 * size]);  // every replacement is at most twice its search text
    memset(buffers.Output.get(), 0, 2 * size);
    return buffers;
}

// The caller's loop: find the next occurrence, copy the gap, append the
// replacement, resume right after the occurrence.
size_t ReplaceThroughMatcher(const Matcher* matcher, const PairText* pairs, const uint8_t* input, size_t size,
                             uint8_t* output) {
    uint8_t* out = output;
    size_t from = 0;
    Match match;
    while (FindNextMatch(matcher, input, size, from, &match)) {
        memcpy(out, input + from, match.Offset - from);
        out += match.Offset - from;
        memcpy(out, pairs[match.Pair].Replace, pairs[match.Pair].ReplaceLength);
        out += pairs[match.Pair].ReplaceLength;
        from = match.Offset + match.Length;
    }
    memcpy(out, input + from, size - from);
    return static_cast<size_t>(out + (size - from) - output);
}

void Pairs(benchmark::State& state, uint32_t count, MatchRules rules, size_t size) {
    PairsBuffers& b = PreparePairs(size);
    std::vector<std::string> searches, replacements;
    for (uint32_t i = 0; i < count; ++i) {
        searches.push_back(Symbol(i));
        replacements.push_back("new_" + std::to_string(i));
    }
    std::vector<PairText> pairs;
    for (uint32_t i = 0; i < count; ++i)
        pairs.push_back(PairText{reinterpret_cast<const uint8_t*>(searches[i].data()),
                                 static_cast<uint32_t>(searches[i].size()),
                                 reinterpret_cast<const uint8_t*>(replacements[i].data()),
                                 static_cast<uint32_t>(replacements[i].size())});
    Matcher* matcher = nullptr;
    if (BuildMatcher(pairs.data(), count, rules, &matcher) != MatcherBuild::Built) {
        state.SkipWithError("the matcher could not be built");
        return;
    }
    const uint8_t* input = reinterpret_cast<const uint8_t*>(b.Input.data());
    for (auto _ : state) {
        size_t length = ReplaceThroughMatcher(matcher, pairs.data(), input, size, b.Output.get());
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    FreeMatcher(matcher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

}  // namespace

int main(int argc, char** argv) {
    for (const Case& c : Cases) {
        // Equal throughput at every size shows the adversarial case linear.
        bool adversarial = c.Name == std::string("Adversarial");
        for (uint32_t size : {16 * MiB, 64 * MiB, 256 * MiB}) {
            if (size != 256 * MiB && !adversarial) continue;
            const std::string suffix = std::string(c.Name) + "/" + std::to_string(size / MiB) + "MiB";
            const struct {
                const char* Name;
                Work What;
            } works[] = {{"Engine", Work::Replace}, {"Count", Work::Count}, {"Rewrite", Work::Rewrite}};
            for (const auto& work : works) {
                benchmark::RegisterBenchmark((work.Name + ("/" + suffix)).c_str(), Engine, &c, size, EngineUsesAvx2,
                                             work.What)
                    ->Unit(benchmark::kMillisecond);
                // The scan of processors without AVX2 and of the 32-bit build.
                if (EngineUsesAvx2 && c.MatchSpacing != 0)
                    benchmark::RegisterBenchmark((work.Name + ("Sse2/" + suffix)).c_str(), Engine, &c, size, false,
                                                 work.What)
                        ->Unit(benchmark::kMillisecond);
            }
            benchmark::RegisterBenchmark(("Memcpy/" + suffix).c_str(), Memcpy, &c, size)
                ->Unit(benchmark::kMillisecond);
        }
    }
    const struct {
        const char* Name;
        MatchRules Rules;
    } rules[] = {{"Plain", {0, 0}}, {"WholeWord", {1, 0}}, {"IgnoreCase", {0, 1}}};
    for (const auto& r : rules)
        for (uint32_t count : {1u, 10u, 100u, 10000u})
            benchmark::RegisterBenchmark(("Pairs/" + std::to_string(count) + "/" + r.Name + "/64MiB").c_str(), Pairs,
                                         count, r.Rules, size_t{64} * MiB)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
