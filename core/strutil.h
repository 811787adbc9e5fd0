// Text helpers over caller-owned fixed buffers. Texts are 8-bit and
// zero-terminated; bytes above 0x7F are Latin-1. "Any case" folds only the
// ASCII letters (ToLowerLatin1 is the one helper that folds Latin-1 letters).
// No helper keeps state; all are reentrant and report nothing to the log.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/codepage.h"

struct StrList;

// Bounded copy and append: size is the capacity including the terminator; the
// result is the length the call tried to build (>= size means cut).
int StrLCopy(char* dst, const char* src, int size);
int StrLCat(char* dst, const char* src, int size);
char* StrAppend(char* dst, int size, const char* src);       // StrLCat, returns dst
int WcsLCopy(uint16_t* dst, const uint16_t* src, int size);  // size in 16-bit units
int WcsLCat(uint16_t* dst, const uint16_t* src, int size);
// Appends ch when the text is at most size - 2 bytes long; otherwise (and for
// size below 2) nothing changes.
void StrAppendCharN(char* buf, int size, char ch);
void StrAppendChar(char* str, int size, char ch);  // same rule as StrAppendCharN

// Search and tests.
const char* StrFindNoCase(const char* haystack, const char* needle);  // neither NULL
int StrStartsWith(const char* text, const char* prefix);              // empty prefix: 0
int StrStartsWithNoCase(const char* text, const char* prefix);        // empty prefix: 1
int StrEndsWith(const char* text, const char* suffix);                // empty suffix: 1
int StrEndsWithNoCase(const char* text, const char* suffix);
const char* StrChr(const char* text, char ch);  // never finds the terminator
const char* StrRChr(const char* text, char ch);
char StrLastChar(const char* text);  // 0 for NULL or empty
// First place in the len bytes of buf where the terminated text needle
// starts, or NULL; the needle may end exactly at the end of buf.
const void* MemFind(const void* buf, const char* needle, size_t len);
// 1 when every byte up to and including the terminator can be read; 0 for
// NULL or unmapped memory (probed through the kernel a page at a time).
int StrIsReadable(const char* text);
int IsBlank(int ch);  // tab, LF, CR, blank

// Wildcards: one '*' at the start or the end of the pattern; a '*' anywhere
// else is an ordinary character. An empty text matches nothing.
int StrMatchWildcard(const char* text, const char* pattern);
int StrMatchWildcardNoCase(const char* text, const char* pattern);
// When str matches pattern (any case), rewrites it to replacement, each '*' of
// which stands for the part of str that the pattern's '*' matched.
int StrRewriteWildcard(char* str, int size, const char* pattern, const char* replacement);

// Changing texts in place.
void SanitizeFileName(char* text);  // every byte becomes one usable in a file name
// SanitizeFileName, and no ".." left (each becomes "_."): a name from the line
// or the database that a host refuses to take as a file of its folder.
void SanitizeFileNameStrict(char* text);
void StrTrim(char* text);
void StrTrimChars(char* text, const char* lead_set, const char* trail_set);
void StrTrimCollapse(char* text);
// Where the extension of the path's last component (after the last '/')
// starts: its last '.', or NULL when that component has no dot.
const char* PathExtensionStart(const char* path);
void ReplaceExtension(char* path, int size, const char* ext);
void Utf8ToLatin1(char* text);
unsigned char ToLowerLatin1(int ch);
// 0-15 for a hex digit, -1 otherwise.
int HexDigitValue(int ch);

// Conversions into another buffer.
// Latin-1 to UTF-8 into dst_size bytes: always terminated (dst_size > 0),
// never ends in half a character. Returns the length the whole conversion
// needs, so a result >= dst_size means cut.
int Latin1ToUtf8(char* dst, int dst_size, const char* src);
int StrToWide(uint16_t* dst, int size_bytes, const char* src);
int WideToStr(char* dst, int size, const uint16_t* src);
// Code pages: ConvertCodePage (platform/codepage.h).

// Heap copies and byte helpers; the caller frees the copies with free().
char* StrNDup(const char* text, size_t n);
void* MemDup(const void* data, size_t n);
void MemXor(void* dst, const void* src, size_t n);
char* StrPack(char* dst, int* remaining, const char* src);

// Fills list (initialised here as an owning list) with the tokens of text;
// returns the item count.
int StrTokenize(StrList* list, const char* text, const char* delimiters);
