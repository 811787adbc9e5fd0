/*
 * Reads and writes settings through the host record's ODBC slots. Each reader builds one level's
 * SELECT with a Format*Select helper. QueryValue runs it and returns a malloc'ed copy of a
 * non-empty value, which the typed getters parse and free. DbConfigLocalLookup tries the contact
 * row, then the user's '*' row, then config, and stops at the first present value.
 * DbConfigLocalSet probes the same levels with RowExists, builds an UPDATE or INSERT for the first
 * level it can query and runs it with ODBCExec.
 */
#include "runtime/dbconfig.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/strutil.h"
#include "runtime/sqlutil.h"

namespace {

// NULL and the empty text both count as absent, which is why an empty stored value falls through
// to the next level.
bool Present(const char* text) { return text && *text; }

// Only "yes" or "true" in any case count as true; "1", "on" and NULL are false.
bool IsTrueText(const char* text) { return text && (DbEqualsNoCase(text, "yes") || DbEqualsNoCase(text, "true")); }

// Runs a single-row query and returns a malloc'ed copy of the first row's
// "value" when present. *query_ok tells whether the query ran; *row_found
// whether a row came.
char* QueryValue(HostRecord* rec, const char* sql, bool* query_ok, bool* row_found) {
  *query_ok = false;
  // row_found may be NULL; query_ok may not, since it is written unconditionally.
  if (row_found) *row_found = false;
  if (!sql[0]) return nullptr;  // the statement did not fit: not run
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return nullptr;
  *query_ok = true;
  char* copy = nullptr;
  // Only the first row is fetched; further matching rows are ignored.
  if (rec->ODBCFetch(cursor)) {
    if (row_found) *row_found = true;
    const char* value = rec->ODBCGetText(cursor, "value");
    // A row whose value is NULL or empty still yields NULL, the same as no row, so callers cannot
    // tell the two apart.
    if (Present(value)) copy = strdup(value);
  }
  // The cursor is closed whether or not a row came; only a failed query skips this, having no
  // cursor.
  rec->ODBCClose(cursor);
  return copy;
}

char* GlobalValue(HostRecord* rec, const char* label) {
  if (!Present(label)) return nullptr;
  char sql[kQuerySize];
  // When the label is too long for the buffer, SqlFormat fails and no query runs, so the setting
  // reads as missing.
  if (!SqlFormat(sql, sizeof sql, "SELECT * FROM config WHERE config.label = '%s'", label)) return nullptr;
  bool ok;
  return QueryValue(rec, sql, &ok, nullptr);
}

bool FormatContactSelect(char* sql, int size, const char* userid, const char* contactid, const char* label) {
  return SqlFormat(sql, size,
                   "SELECT * FROM config_local WHERE config_local.userid = '%s' AND config_local.contactid = "
                   "'%s' AND config_local.label = '%s'",
                   userid, contactid, label);
}

bool FormatUserSelect(char* sql, int size, const char* userid, const char* label) {
  return SqlFormat(sql, size,
                   "SELECT * FROM config_local WHERE config_local.userid = '%s' AND config_local.contactid = "
                   "'*' AND config_local.label = '%s'",
                   userid, label);
}

bool FormatGlobalSelect(char* sql, int size, const char* label) {
  return SqlFormat(sql, size, "SELECT * FROM config WHERE config.label = '%s'", label);
}

// Runs a level's SELECT; returns -1 when it could not run, else 1 when a row
// exists and 0 when not.
int RowExists(HostRecord* rec, const char* sql) {
  // An empty buffer marks a SELECT that did not fit and is reported like a failed query, so the
  // writer can tell the level was not queried.
  if (!sql[0]) return -1;
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return -1;
  // Only the presence of a row matters, not its value, so a row holding the empty text is updated
  // rather than inserted a second time.
  int found = rec->ODBCFetch(cursor) ? 1 : 0;
  rec->ODBCClose(cursor);
  return found;
}

}  // namespace

int64_t DbParseInt64(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  // Only one sign is taken: "--5" stops at the second '-' with no digits and gives 0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t value = 0;
  // The negative limit is one larger so that INT64_MIN can be reached exactly.
  const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  for (; *p >= '0' && *p <= '9'; ++p) {
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests value*10+digit > limit without overflowing. For "9223372036854775808" the last step
    // has value 922337203685477580 against (INT64_MAX-8)/10 = 922337203685477579, so the positive
    // text saturates to INT64_MAX. With a '-', the 2^63 limit gives 922337203685477580, which is
    // not greater, so the value reaches 2^63.
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  // 2^63 cannot be negated as int64_t, so it maps straight to INT64_MIN.
  if (negative) return value == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

int DbParseInt(const char* text) {
  int64_t v = DbParseInt64(text);
  // Clamps rather than truncates: "99999999999" gives INT_MAX.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int DbCopyField(char* dst, int size, const char* text) {
  if (!dst || size <= 0) return 0;
  if (!text) {
    dst[0] = 0;
    return 1;
  }
  // strnlen stops after size bytes, so a long text is never scanned further; a length of size or
  // more leaves dst untouched.
  if (strnlen(text, size) >= static_cast<size_t>(size)) {
    LogError("db", nullptr, "DB field too long (> %d)", size - 1);
    return 0;
  }
  StrLCopy(dst, text, size);
  return 1;
}

int DbEqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    // Adding 32 lowers only ASCII A to Z; every other byte compares unchanged.
    char ca = *a >= 'A' && *a <= 'Z' ? *a + 32 : *a;
    char cb = *b >= 'A' && *b <= 'Z' ? *b + 32 : *b;
    if (ca != cb) return 0;
  }
  // Equal only when both end together: "yes" against "yesno" stops with 'n' left over and gives 0.
  return *a == *b;
}

int DbIsYes(const char* text) { return text && DbEqualsNoCase(text, "yes") ? 1 : 0; }

int DbConfigGetInt(HostRecord* rec, const char* label) {
  char* value = GlobalValue(rec, label);
  // -1 stands for missing, so a stored "-1" reads the same as no value; a present non-number such
  // as "abc" gives 0.
  int result = value ? DbParseInt(value) : -1;
  free(value);
  return result;
}

int DbConfigGetBool(HostRecord* rec, const char* label) {
  char* value = GlobalValue(rec, label);
  int result = IsTrueText(value) ? 1 : 0;
  free(value);
  return result;
}

void DbConfigGetText(HostRecord* rec, char* out, int size, const char* label) {
  if (!out || size <= 0) return;
  // Cleared first so a missing value never leaves the caller's old text.
  out[0] = 0;
  char* value = GlobalValue(rec, label);
  // StrLCopy cuts the value to size-1 characters instead of refusing it, unlike DbCopyField.
  if (value) StrLCopy(out, value, size);
  free(value);
}

char* DbConfigLocalLookup(HostRecord* rec, const char* userid, const char* contactid, const char* label) {
  if (!Present(label)) return nullptr;
  char sql[kQuerySize];
  bool ok;
  // A contact id is used only together with a user id; with a NULL user the contact level is
  // skipped.
  if (userid && contactid) {
    FormatContactSelect(sql, sizeof sql, userid, contactid, label);
    // A SELECT that did not fit reaches QueryValue empty and yields NULL, so the lookup moves on
    // to the next level.
    if (char* v = QueryValue(rec, sql, &ok, nullptr)) return v;
  }
  if (userid) {
    FormatUserSelect(sql, sizeof sql, userid, label);
    if (char* v = QueryValue(rec, sql, &ok, nullptr)) return v;
  }
  FormatGlobalSelect(sql, sizeof sql, label);
  return QueryValue(rec, sql, &ok, nullptr);
}

int DbConfigLocalGetInt(HostRecord* rec, const char* userid, const char* contactid, const char* label) {
  char* value = DbConfigLocalLookup(rec, userid, contactid, label);
  int result = value ? DbParseInt(value) : -1;
  free(value);
  return result;
}

int64_t DbConfigLocalGetInt64(HostRecord* rec, const char* userid, const char* contactid, const char* label) {
  char* value = DbConfigLocalLookup(rec, userid, contactid, label);
  // Parsed at full width, so 5000000000 survives here but would clamp to INT_MAX through
  // DbConfigLocalGetInt.
  int64_t result = value ? DbParseInt64(value) : -1;
  free(value);
  return result;
}

int DbConfigLocalGetBool(HostRecord* rec, const char* userid, const char* contactid, const char* label) {
  char* value = DbConfigLocalLookup(rec, userid, contactid, label);
  int result = IsTrueText(value) ? 1 : 0;
  free(value);
  return result;
}

void DbConfigLocalGetText(HostRecord* rec, char* out, int size, const char* userid, const char* contactid,
                          const char* label) {
  if (!out || size <= 0) return;
  out[0] = 0;
  char* value = DbConfigLocalLookup(rec, userid, contactid, label);
  if (value) StrLCopy(out, value, size);
  free(value);
}

int DbConfigLocalSet(HostRecord* rec, const char* userid, const char* contactid, const char* label, const char* value) {
  if (!Present(label)) return 0;
  // A NULL value is written as the empty text, which later reads treat as missing.
  if (!value) value = "";
  // Room for every value with its quotes doubled, so a write is never refused
  // for its length alone.
  int size =
      SqlQuotedLength(value) + SqlQuotedLength(userid) + SqlQuotedLength(contactid) + SqlQuotedLength(label) + 260;
  // Heap-allocated because its size follows the value's length; sql stays fixed since it holds
  // only the ids and the label.
  char* stmt = static_cast<char*>(malloc(size));
  if (!stmt) return 0;
  char sql[kQuerySize];
  int result = 0;
  bool done = false;
  // A level whose SELECT does not fit its buffer is not written at all: the
  // value must not land on a level that other contacts or users read.
  bool unbuilt = false;
  // An absent row at this level leads to an INSERT here, not a fall to a lower level; only a
  // SELECT that could not run moves on.
  if (userid && contactid) {
    unbuilt = !FormatContactSelect(sql, sizeof sql, userid, contactid, label);
    int found = RowExists(rec, sql);
    if (found >= 0) {
      // found is 1 for an existing row, even one with an empty value, and 0 for none; this chooses
      // UPDATE or INSERT.
      if (found)
        SqlFormat(stmt, size,
                  "UPDATE config_local SET config_local.value='%s' WHERE config_local.userid = '%s' AND "
                  "config_local.contactid = '%s' AND config_local.label = '%s'",
                  value, userid, contactid, label);
      else
        SqlFormat(stmt, size,
                  "INSERT INTO config_local ([userid], [contactid], [label], [value]) VALUES "
                  "('%s','%s','%s','%s')",
                  userid, contactid, label, value);
      done = true;
    }
  }
  // Reached as well when the contact SELECT was built but its query failed; a contact SELECT that
  // did not fit sets unbuilt and stops the write here.
  if (!done && !unbuilt && userid) {
    unbuilt = !FormatUserSelect(sql, sizeof sql, userid, label);
    int found = RowExists(rec, sql);
    if (found >= 0) {
      if (found)
        SqlFormat(stmt, size,
                  "UPDATE config_local SET config_local.value='%s' WHERE config_local.userid = '%s' AND "
                  "config_local.contactid = '*' AND config_local.label = '%s'",
                  value, userid, label);
      else
        SqlFormat(stmt, size,
                  "INSERT INTO config_local ([userid], [contactid], [label], [value]) VALUES ('%s','*','%s','%s')",
                  userid, label, value);
      done = true;
    }
  }
  if (!done && !unbuilt) {
    FormatGlobalSelect(sql, sizeof sql, label);
    int found = RowExists(rec, sql);
    if (found >= 0) {
      if (found) SqlFormat(stmt, size, "UPDATE config SET config.value='%s' WHERE config.label = '%s'", value, label);
      else SqlFormat(stmt, size, "INSERT INTO config ([desc], [label], [value]) VALUES ('','%s','%s')", label, value);
      done = true;
    }
  }
  // An empty stmt is not run and the result stays 0.
  if (done && stmt[0]) result = rec->ODBCExec(rec, stmt);
  free(stmt);
  return result;
}

int DbConfigLocalSetInt64(HostRecord* rec, const char* userid, const char* contactid, const char* label,
                          int64_t value) {
  char text[32];
  // 32 bytes hold the longest int64 text, "-9223372036854775808" at 20 characters.
  snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  return DbConfigLocalSet(rec, userid, contactid, label, text);
}

int DbConfigLocalSetInt(HostRecord* rec, const char* userid, const char* contactid, const char* label, int value) {
  char text[16];
  // 16 bytes hold "-2147483648" at 11 characters.
  snprintf(text, sizeof text, "%d", value);
  return DbConfigLocalSet(rec, userid, contactid, label, text);
}

int DbConfigLocalSetBool(HostRecord* rec, const char* userid, const char* contactid, const char* label, int flag) {
  // 0 stores the empty text, which lookups treat as missing: a cleared flag at the contact level
  // lets the user's '*' row or config decide.
  return DbConfigLocalSet(rec, userid, contactid, label, flag ? "yes" : "");
}
