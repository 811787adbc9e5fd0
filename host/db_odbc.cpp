// The ODBC calls of the host's database (unixODBC's driver manager).
#include "host/db_odbc.h"

#include <sql.h>
#include <sqlext.h>

// Holds the environment and connection handles of one connection. OdbcDisconnect frees whichever
// of them is not null, so it can also clean up a link that was only partly built.
struct OdbcLink {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
};

namespace {

// The driver's diagnostic texts of a handle, joined.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string out;
  // Reads diagnostic records 1 to 9 and stops at the first one SQLGetDiagRec does not return, so a
  // caller's error text is never left empty.
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    SQLCHAR state[8] = {0};
    SQLCHAR text[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    if (!out.empty()) out += "; ";
    out += reinterpret_cast<char*>(text);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.empty() ? "database error" : out;
}

// The value of column i of the current row, in pieces as the driver gives it.
bool ReadValue(SQLHSTMT stmt, SQLUSMALLINT i, std::optional<std::string>* value, std::string* error) {
  char buf[4096];
  for (;;) {
    SQLLEN ind = 0;
    // Each SQLGetData call on the same column goes on where the last one stopped; SQL_NO_DATA
    // means the column has been read to its end.
    SQLRETURN rc = SQLGetData(stmt, i, SQL_C_CHAR, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) return true;
    if (!SQL_SUCCEEDED(rc)) {
      *error = Diagnostics(SQL_HANDLE_STMT, stmt);
      return false;
    }
    // A NULL column leaves *value as nullopt, and OdbcRun stores it that way in the row.
    if (ind == SQL_NULL_DATA) return true;
    if (!*value) value->emplace();
    // ind is the number of bytes still left before this call. When it is unknown or too large, the
    // buffer is full: 4095 bytes and a terminator. Example: a 5000-byte value gives 4095 bytes
    // first, then ind 905, which fits.
    bool whole = ind != SQL_NO_TOTAL && ind < static_cast<SQLLEN>(sizeof buf);
    (*value)->append(buf, whole ? static_cast<size_t>(ind) : sizeof buf - 1);
    if (whole) return true;  // else the rest follows in the next call
  }
}

}  // namespace

OdbcLink* OdbcConnect(const std::string& connection, std::string* dbms, std::string* error) {
  OdbcLink* link = new OdbcLink;
  // The ODBC 3 version must be set on the environment before a connection handle can be allocated
  // from it.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &link->env)) ||
      !SQL_SUCCEEDED(SQLSetEnvAttr(link->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
      !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, link->env, &link->dbc))) {
    *error = "the ODBC driver manager cannot be used";
    OdbcDisconnect(link);
    return nullptr;
  }
  // SQLDriverConnect takes a non-const, null-terminated buffer, so the string is copied into one.
  std::vector<SQLCHAR> in(connection.begin(), connection.end());
  in.push_back(0);
  SQLCHAR full[2048];
  SQLSMALLINT len = 0;
  SQLRETURN rc = SQLDriverConnect(link->dbc, nullptr, in.data(), SQL_NTS, full, sizeof full, &len, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    *error = Diagnostics(SQL_HANDLE_DBC, link->dbc);
    // The handle never connected, so it is freed without SQLDisconnect and set to null.
    // OdbcDisconnect then frees only the environment.
    SQLFreeHandle(SQL_HANDLE_DBC, link->dbc);
    link->dbc = SQL_NULL_HDBC;
    OdbcDisconnect(link);
    return nullptr;
  }
  SQLCHAR name[128] = {0};
  SQLSMALLINT nlen = 0;
  // The return code is not checked; if the call fails, the zeroed buffer leaves *dbms empty.
  SQLGetInfo(link->dbc, SQL_DBMS_NAME, name, sizeof name, &nlen);
  *dbms = reinterpret_cast<char*>(name);
  return link;
}

void OdbcDisconnect(OdbcLink* link) {
  if (!link) return;
  if (link->dbc != SQL_NULL_HDBC) {
    SQLDisconnect(link->dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, link->dbc);
  }
  if (link->env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, link->env);
  delete link;
}

bool OdbcConnectionDead(OdbcLink* link) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  // If the attribute cannot be read, the connection is taken as alive.
  if (!SQL_SUCCEEDED(SQLGetConnectAttr(link->dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) return false;
  return dead == SQL_CD_TRUE;
}

bool OdbcRun(OdbcLink* link, const std::string& sql, std::vector<std::string>* names, std::vector<OdbcRow>* rows,
             std::string* error) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, link->dbc, &stmt))) {
    *error = Diagnostics(SQL_HANDLE_DBC, link->dbc);
    return false;
  }
  std::vector<SQLCHAR> text(sql.begin(), sql.end());
  text.push_back(0);
  SQLRETURN rc = SQLExecDirect(stmt, text.data(), SQL_NTS);
  // SQL_NO_DATA: a statement that touched no row, which is no failure.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    *error = Diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return false;
  }
  SQLSMALLINT n = 0;
  // After SQL_NO_DATA there is no result set, so n stays 0. No names are added and no fetch runs.
  if (rc != SQL_NO_DATA) SQLNumResultCols(stmt, &n);
  for (SQLSMALLINT i = 1; names && i <= n; ++i) {
    SQLCHAR name[256] = {0};
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(i), name, sizeof name, &len, &type, &size, &digits, &nullable);
    names->emplace_back(reinterpret_cast<char*>(name));
  }
  bool ok = true;
  while (ok && n > 0) {
    rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      *error = Diagnostics(SQL_HANDLE_STMT, stmt);
      ok = false;
      break;
    }
    // Without rows, every row is still fetched, so a fetch error is still reported.
    if (!rows) continue;
    OdbcRow row(static_cast<size_t>(n));
    // A failed read skips the row's other columns. The partial row is still kept, and the loop
    // then ends with false.
    for (SQLSMALLINT i = 1; ok && i <= n; ++i) ok = ReadValue(stmt, static_cast<SQLUSMALLINT>(i), &row[i - 1], error);
    rows->push_back(std::move(row));
  }
  // The statement handle is freed on every path after it was allocated.
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return ok;
}
