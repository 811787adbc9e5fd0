// Building SQL statements safely. Every value that goes between single quotes
// in a statement passes through here: a single quote inside it is doubled, so
// no value can end its literal early and change what the statement does. A
// statement that does not fit its buffer is never handed on cut short (a cut
// statement can lose its WHERE condition): the builders report it instead.
#pragma once

#include <cstdarg>

// The buffer of a short statement (a look-up or an update of one row).
constexpr int kQuerySize = 260;

// Formats a statement into out (size bytes, terminator included), printf
// style. Every %s argument is written as the body of an SQL string literal:
// each ' becomes ''; a NULL argument is the empty text. The format puts the
// quotes around it itself, as in "... WHERE label = '%s'". Also understood:
// %d %i %u %x %X %o %c with the length modifiers hh h l ll z, with flags,
// width and precision ("%08x", "%lld"), and %%. %s takes no width or
// precision; any other conversion is refused.
// Returns 1 when the whole statement fits. Otherwise returns 0, leaves out as
// the empty text and logs "error: SQL statement too long (> N bytes): " (or,
// for a conversion it does not know, "error: SQL statement format not
// understood: ") with the format, never the values.
int SqlFormat(char* out, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int SqlFormatV(char* out, int size, const char* format, va_list ap);

// Like SqlFormat, but appends to the statement already in out. On failure the
// text in out is left empty, so a half-built statement cannot be run.
int SqlAppend(char* out, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Copies text into out as the body of an SQL string literal (quotes doubled).
// Returns 1 when it fits, else 0 with out empty (nothing is logged).
int SqlQuote(char* out, int size, const char* text);

// Length of text once its quotes are doubled (NULL counts as empty).
int SqlQuotedLength(const char* text);

// 1 when text can stand as a column or table name in a statement: a letter or
// '_' followed by letters, digits and '_'. Names are never quoted by the
// builders above, so callers that take a name from elsewhere check it here.
int SqlIsIdentifier(const char* text);
