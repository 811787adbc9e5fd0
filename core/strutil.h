// Text helpers over caller-owned fixed buffers. Texts are 8-bit and
// zero-terminated; bytes above 0x7F are Latin-1. "Any case" folds only the
// ASCII letters.
#pragma once
#include <cstddef>
#include <cstdint>

struct StrList;

// Bounded copy and append: size is the capacity including the terminator; the
// result is the length the call tried to build (>= size means cut).
int StrLCopy(char* dst, const char* src, int size);
int StrLCat(char* dst, const char* src, int size);
char* StrAppend(char* dst, int size, const char* src);
int WcsLCopy(uint16_t* dst, const uint16_t* src, int size);
int WcsLCat(uint16_t* dst, const uint16_t* src, int size);
void StrAppendCharN(char* buf, int size, char ch);

// Search and tests.
const char* StrFindNoCase(const char* haystack, const char* needle);
int StrStartsWith(const char* text, const char* prefix);
int StrStartsWithNoCase(const char* text, const char* prefix);
int StrEndsWith(const char* text, const char* suffix);
int StrEndsWithNoCase(const char* text, const char* suffix);
const char* StrChr(const char* text, char ch);
const char* StrRChr(const char* text, char ch);
char StrLastChar(const char* text);
const void* MemFind(const void* buf, const char* needle, size_t len);
int StrIsReadable(const char* text);
int IsBlank(int ch);

// Wildcards: one '*' at the start or the end of the pattern.
int StrMatchWildcard(const char* text, const char* pattern);
int StrMatchWildcardNoCase(const char* text, const char* pattern);
int StrRewriteWildcard(char* str, int size, const char* pattern, const char* replacement);

// Changing texts in place.
void SanitizeFileName(char* text);
void StrTrim(char* text);
void StrTrimChars(char* text, const char* lead_set, const char* trail_set);
void StrTrimCollapse(char* text);
void ReplaceExtension(char* path, int size, const char* ext);
void Utf8ToLatin1(char* text);
unsigned char ToLowerLatin1(int ch);

// Conversions into another buffer.
int StrToWide(uint16_t* dst, int size_bytes, const char* src);
int WideToStr(char* dst, int size, const uint16_t* src);
int ConvertCodePage(unsigned to_codepage, char* out, int size, unsigned from_codepage, const char* src);

// Heap copies and byte helpers; the caller frees the copies with free().
char* StrNDup(const char* text, size_t n);
void* MemDup(const void* data, size_t n);
void MemXor(void* dst, const void* src, size_t n);
char* StrPack(char* dst, int* remaining, const char* src);

int StrTokenize(StrList* list, const char* text, const char* delimiters);
