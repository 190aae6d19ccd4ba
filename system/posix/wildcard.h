#pragma once

// Matches a name against a Win32-style wildcard pattern, byte for byte and
// case-sensitive: '*' matches any run of bytes (dots and a leading dot
// included), '?' exactly one byte. As on Windows, a pattern that ends in
// ".*" also matches the names the pattern without it matches, so "*.*"
// matches every name and "a*.*" matches "abc".
bool MatchWildcard(const char* pattern, const char* name);
