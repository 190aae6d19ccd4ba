// Writes the datasets bench/peers.sh times the tools on. Every byte comes
// from a xorshift generator with a fixed start, so the same command writes the same
// bytes on every run and every machine.
//
//   gen_data tree  DIR   about 20,000 files of 1 to 40 KB, five levels deep,
//                        the search word in about one file in ten
//   gen_data big   DIR   four files of 256 MiB (1 GiB), the word about
//                        once per MiB
//   gen_data dense DIR   one 256 MiB file, "foo" at the start of every
//                        16-byte record
//
// Text is lines of lowercase words. Occurrences of the search texts never
// overlap or touch (a blank or a line end always separates them), so every
// tool's result is the same bytes.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

const char Word[] = "Vasia Pupkin";

struct Random {
    uint64_t State;
    uint64_t Next() {
        State ^= State << 13;
        State ^= State >> 7;
        State ^= State << 17;
        return State;
    }
    uint32_t Below(uint32_t bound) { return static_cast<uint32_t>((Next() >> 11) % bound); }
};

// Lowercase words and blanks, lines of 40 to 100 bytes. Neither search text
// can arise by chance: "Vasia Pupkin" has capitals, and "f" and "o" are not
// among the letters.
void AppendText(Random* random, std::string* out, size_t length) {
    static const char Letters[] = "abcdeghijklmnpqrstuvwxyz";
    size_t lineLeft = 40 + random->Below(61);
    size_t wordLeft = 2 + random->Below(9);
    for (size_t i = 0; i < length; ++i) {
        char c;
        if (--lineLeft == 0) {
            c = '\n';
            lineLeft = 40 + random->Below(61);
            wordLeft = 2 + random->Below(9);
        } else if (--wordLeft == 0) {
            c = ' ';
            wordLeft = 2 + random->Below(9);
        } else {
            c = Letters[random->Below(sizeof Letters - 1)];
        }
        out->push_back(c);
    }
}

// Text of exactly `size` bytes holding `count` occurrences of Word, each
// with a blank before and after it.
std::string MakeText(Random* random, size_t size, size_t count) {
    std::string out;
    out.reserve(size);
    size_t piece = (size - count * (sizeof Word + 1)) / (count + 1);
    for (size_t i = 0; i < count; ++i) {
        AppendText(random, &out, piece);
        out += ' ';
        out += Word;
        out += ' ';
    }
    AppendText(random, &out, size - out.size());
    return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

// Four subdirectories per directory, five levels below the root (1,364
// directories), and 14 or 15 files in each directory, the root included.
bool MakeTree(Random* random, const std::string& dir, int depth, int* filesLeft, int* dirsLeft) {
    if (!MakeDir(dir)) return false;
    int files = *filesLeft / *dirsLeft;
    --*dirsLeft;
    for (int i = 0; i < files; ++i) {
        size_t size = 1024 + random->Below(39 * 1024 + 1);
        size_t count = random->Below(10) == 0 ? 1 + random->Below(3) : 0;
        char name[32];
        snprintf(name, sizeof name, "/f%03d.txt", i);
        if (!WriteFile(dir + name, MakeText(random, size, count))) return false;
    }
    *filesLeft -= files;
    if (depth == 5) return true;
    for (int i = 0; i < 4; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/d%d", i);
        if (!MakeTree(random, dir + name, depth + 1, filesLeft, dirsLeft)) return false;
    }
    return true;
}

bool MakeBig(Random* random, const std::string& dir) {
    if (!MakeDir(dir)) return false;
    const size_t Size = 256u << 20;
    for (int i = 0; i < 4; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/big%d.txt", i);
        if (!WriteFile(dir + name, MakeText(random, Size, 256))) return false;
    }
    return true;
}

bool MakeDense(Random* random, const std::string& dir) {
    if (!MakeDir(dir)) return false;
    const size_t Size = 256u << 20;
    std::string out;
    out.reserve(Size);
    std::string record;
    while (out.size() < Size) {
        record = "foo ";
        AppendText(random, &record, 11);  // no line end this short
        record += '\n';
        out += record;
    }
    return WriteFile(dir + "/dense.txt", out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: gen_data tree|big|dense DIR\n");
        return 2;
    }
    std::string kind = argv[1];
    Random random{0x9E3779B97F4A7C15ull};
    bool ok;
    if (kind == "tree") {
        int files = 20000, dirs = 1 + 4 + 16 + 64 + 256 + 1024;
        ok = MakeTree(&random, argv[2], 0, &files, &dirs);
    } else if (kind == "big") {
        ok = MakeBig(&random, argv[2]);
    } else if (kind == "dense") {
        ok = MakeDense(&random, argv[2]);
    } else {
        fprintf(stderr, "gen_data: unknown dataset %s\n", argv[1]);
        return 2;
    }
    if (!ok) perror("gen_data");
    return ok ? 0 : 1;
}
