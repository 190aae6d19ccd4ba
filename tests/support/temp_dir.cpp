/*
 * Whole-file and directory helpers for tests, built on the standard filesystem library and POSIX
 * calls. Every helper except RemoveTree throws runtime_error on failure, so a test stops at the
 * step that failed.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

std::string MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brelvan-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the new directory's name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string MakeTempDirInMemory() {
    char pattern[] = "/dev/shm/brelvan-test-XXXXXX";
    struct stat info;
    // Falls back to the system temporary folder when /dev/shm is missing, is not a directory, or
    // mkdtemp fails there.
    if (stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && mkdtemp(pattern)) return pattern;
    return MakeTempDir();
}

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    // Errors are dropped, so removing a tree that is already gone is no failure.
    std::filesystem::remove_all(path, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
    // Opening at the end makes tellg give the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed read of an empty file is not treated as an error.
    if (!in && !bytes.empty()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

void MakeDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path);
}
