// Temporary directories and whole-file helpers for tests.
#pragma once

#include <string>

// A new empty directory under the system's temporary folder.
std::string MakeTempDir();

// A new empty directory in memory (/dev/shm) when the machine has one, for
// tests that write much: on a disk they would wait for it.
std::string MakeTempDirInMemory();
void RemoveTree(const std::string& path);

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
void MakeDirectory(const std::string& path);
