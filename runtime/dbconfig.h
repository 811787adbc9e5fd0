// Settings from the database: table config holds one value per label for the
// whole installation, table config_local values per user ('*' row) and per
// contact that override it. A value counts only when it is neither NULL nor
// empty; per-user lookups go contact row, then the user's '*' row, then
// config. Booleans are "yes" or "true" in any case; numbers are read like
// atoi (leading blanks and a sign, up to the first non-digit, 0 without
// digits). All reads and writes go through the host's database slots.
#pragma once

#include <cstdint>

#include "runtime/hostrec.h"

// Global readers (table config only).
int DbConfigGetInt(HostRecord* rec, const char* label);   // -1 when missing
int DbConfigGetBool(HostRecord* rec, const char* label);  // 0 when missing
// out is emptied first and stays empty when the value is missing.
void DbConfigGetText(HostRecord* rec, char* out, int size, const char* label);

// Per-user readers; userid and contactid may be NULL (a contact id counts only
// together with a user id). DbConfigLocalLookup returns a malloc'ed copy of
// the first present value, or NULL; the caller frees it.
char* DbConfigLocalLookup(HostRecord* rec, const char* userid, const char* contactid, const char* label);
int DbConfigLocalGetInt(HostRecord* rec, const char* userid, const char* contactid, const char* label);
int64_t DbConfigLocalGetInt64(HostRecord* rec, const char* userid, const char* contactid, const char* label);
int DbConfigLocalGetBool(HostRecord* rec, const char* userid, const char* contactid, const char* label);
void DbConfigLocalGetText(HostRecord* rec, char* out, int size, const char* userid, const char* contactid,
                          const char* label);

// Writers. The level is chosen by the ids given: both = the contact's row,
// only the user id = the user's '*' row, none = config. The row is updated
// when it exists, else inserted. Result: ODBCExec's answer (non-zero =
// stored), 0 when the label is missing or no level could be queried.
int DbConfigLocalSet(HostRecord* rec, const char* userid, const char* contactid, const char* label, const char* value);
int DbConfigLocalSetInt64(HostRecord* rec, const char* userid, const char* contactid, const char* label, int64_t value);
int DbConfigLocalSetInt(HostRecord* rec, const char* userid, const char* contactid, const char* label, int value);
// Stores "yes" for a non-zero flag and the empty text for 0.
int DbConfigLocalSetBool(HostRecord* rec, const char* userid, const char* contactid, const char* label, int flag);

// Column helpers for every reader of database rows.
// Copies a column text into a field of size bytes: NULL gives the empty text;
// a text of size characters or more is refused, the field stays as it was and
// "error: DB field too long (> size-1)" is logged. Returns 1 when the field
// now holds the column's value, 0 when it was refused.
int DbCopyField(char* dst, int size, const char* text);
// 1 when the text is "yes" in any case (NULL gives 0).
int DbIsYes(const char* text);
// 1 when the two texts are the same but for the case of ASCII letters (other
// bytes compare as they are). Neither may be NULL.
int DbEqualsNoCase(const char* a, const char* b);

// The decimal text-to-integer rule of the settings (like atoi, saturating).
int64_t DbParseInt64(const char* text);
int DbParseInt(const char* text);
