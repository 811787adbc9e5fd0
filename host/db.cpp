// The host's database through ODBC (unixODBC): an embedded SQLite file or
// memory database through the SQLite ODBC driver by default, or any database
// an ODBC connection string names (PostgreSQL when several hosts share one).
// A query steps all its rows into memory at once, so cursors nest and stay
// valid while other statements change the tables they read.
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>

#include "core/timetext.h"
#include "host/db_dialect.h"
#include "host/db_odbc.h"
#include "host/host.h"
#include "host/host_internal.h"
#include "host_schema.h"

#ifndef VAUN_SQLITE_ODBC_DRIVER
#define VAUN_SQLITE_ODBC_DRIVER "libsqlite3odbc.so"
#endif

struct HostCursor {
  std::vector<std::string> names;
  std::vector<std::vector<std::optional<std::string>>> rows;
  long pos = -1;  // -1 before the first fetch
};

struct HostDb {
  OdbcLink* link = nullptr;
  HostDbFamily family = HostDbFamily::kSqlite;
  std::string name;  // the database as messages show it (no password)
  std::string given;  // the database as given, to connect again
  std::recursive_mutex mu;
  std::map<int, HostCursor> cursors;
  int next_cursor = 1;
  std::string last_error;
  // What HostDbChanges compares with: the tables watched by triggers (SQLite),
  // or, where the database has no such watch and it was asked for, a copy of
  // every row.
  bool watching = false;
  std::vector<std::string> watched;
  bool copied = false;
  HostDbSnapshot before;
};

using sqltext::IsPunct;
using sqltext::IsWord;
using sqltext::Lower;
using sqltext::NameOf;
using sqltext::SameNoCase;
using sqltext::Significant;
using sqltext::SplitStatements;
using sqltext::Token;
using sqltext::Tokenize;

namespace {

// Passwords of a connection string are shown as "***".
std::string Displayable(const std::string& name) {
  if (name.rfind("odbc:", 0) != 0) return name;
  // Attributes "key=value" apart by ';'; a value in braces runs to its
  // closing brace ("}}" stands for one brace inside) and may hold ';'. A
  // password shows as "***" whole, braces and all.
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    size_t eq = name.find('=', i);
    size_t semi = name.find(';', i);
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      size_t end = semi == std::string::npos ? name.size() : semi;
      out += name.substr(i, end - i);
      if (end < name.size()) out += ';';
      i = end + 1;
      continue;
    }
    std::string key = Lower(name.substr(i, eq - i));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!key.empty() && key.front() == ' ') key.erase(0, 1);
    size_t v = eq + 1;
    while (v < name.size() && name[v] == ' ') v++;
    size_t end = v;
    if (end < name.size() && name[end] == '{') {
      for (end++; end < name.size(); end++) {
        if (name[end] != '}') continue;
        if (end + 1 < name.size() && name[end + 1] == '}') {
          end++;
          continue;
        }
        end++;
        break;
      }
    }
    end = name.find(';', end);
    if (end == std::string::npos) end = name.size();
    bool secret = key == "pwd" || key == "password";
    out += secret ? name.substr(i, eq + 1 - i) + "***" : name.substr(i, end - i);
    if (end < name.size()) out += ';';
    i = end + 1;
  }
  return out;
}

std::string SetError(HostDb* db, const std::string& text) {
  db->last_error = text;
  return text;
}

HostCursor* FindCursor(HostDb* db, int cursor) {
  auto it = db->cursors.find(cursor);
  return it == db->cursors.end() ? nullptr : &it->second;
}

// The value of a column in the current row; nullptr when there is none.
const std::optional<std::string>* CurrentValue(HostDb* db, int cursor, const char* column) {
  HostCursor* c = FindCursor(db, cursor);
  if (!c || !column || c->pos < 0 || c->pos >= static_cast<long>(c->rows.size())) return nullptr;
  for (size_t i = 0; i < c->names.size(); ++i) {
    if (SameNoCase(c->names[i], column)) return &c->rows[c->pos][i];
  }
  return nullptr;
}

// True when the text holds exactly one statement (a semicolon may end it).
bool IsOneStatement(const std::string& sql) { return SplitStatements(sql).size() == 1; }

bool Connect(HostDb* db, const std::string& name, std::string* error);
void Disconnect(HostDb* db);

// Runs one statement as it stands and collects its rows. Returns false with
// the error text. A connection the server broke (a database server stopped
// and started again) is given up, and the next statement connects anew.
bool RunRaw(HostDb* db, const std::string& sql, HostCursor* out, std::string* error) {
  if (!db->link && !Connect(db, db->given, error)) return false;
  if (OdbcRun(db->link, sql, out ? &out->names : nullptr, out ? &out->rows : nullptr, error)) return true;
  if (OdbcConnectionDead(db->link)) Disconnect(db);
  return false;
}

// The parts of "UPDATE t SET ... [WHERE w] RETURNING cols" or "INSERT INTO t
// ... RETURNING cols": false for other statements.
struct ReturningParts {
  std::string table, update, where, columns;
  bool insert = false;
};
bool SplitReturning(const std::string& sql, ReturningParts* out) {
  std::vector<Token> tokens = Tokenize(sql);
  std::vector<size_t> w = Significant(tokens);
  out->insert = w.size() >= 4 && IsWord(sql, tokens[w[0]], "INSERT") && IsWord(sql, tokens[w[1]], "INTO");
  if (w.size() < 4 || !(out->insert || IsWord(sql, tokens[w[0]], "UPDATE"))) return false;
  size_t where = 0, returning = 0;
  int depth = 0;
  for (size_t k = 2; k < w.size(); ++k) {
    const Token& t = tokens[w[k]];
    if (IsPunct(sql, t, '(')) ++depth;
    if (IsPunct(sql, t, ')')) --depth;
    if (depth == 0 && IsWord(sql, t, "WHERE") && !where) where = k;
    if (depth == 0 && IsWord(sql, t, "RETURNING")) returning = k;
  }
  if (!returning || returning + 1 >= w.size()) return false;
  size_t table = out->insert ? 2 : 1;
  out->table = sql.substr(tokens[w[table]].begin, tokens[w[table]].end - tokens[w[table]].begin);
  out->update = sql.substr(0, tokens[w[returning]].begin);
  out->where = where ? sql.substr(tokens[w[where]].end, tokens[w[returning]].begin - tokens[w[where]].end) : "1";
  out->columns = sql.substr(tokens[w[returning + 1]].begin);
  return true;
}

// SQLite's ODBC driver gives no rows for an UPDATE or INSERT ... RETURNING.
// The host gives them itself, under SQLite's write lock so no other writer
// comes between: the rows the WHERE names, the UPDATE, then those rows'
// columns; or the INSERT, then the columns of the row it inserted.
bool RunSqliteReturning(HostDb* db, const ReturningParts& p, HostCursor* out, std::string* error) {
  std::string ignored;
  bool own = RunRaw(db, "BEGIN IMMEDIATE", nullptr, &ignored);
  if (!own && !RunRaw(db, "SAVEPOINT host_returning", nullptr, error)) return false;
  HostCursor ids;
  bool ok = p.insert ? RunRaw(db, p.update, nullptr, error) && RunRaw(db, "SELECT last_insert_rowid()", &ids, error)
                     : RunRaw(db, "SELECT rowid FROM " + p.table + " WHERE " + p.where, &ids, error) &&
                           RunRaw(db, p.update, nullptr, error);
  std::string list;
  for (const auto& r : ids.rows) {
    if (!r.empty() && r[0]) list += (list.empty() ? "" : ",") + *r[0];
  }
  if (ok) {
    ok = RunRaw(
        db, "SELECT " + p.columns + " FROM " + p.table + " WHERE " + (list.empty() ? "0" : "rowid IN (" + list + ")"),
        out, error);
  }
  if (ok) ok = RunRaw(db, own ? "COMMIT" : "RELEASE host_returning", nullptr, error);
  if (!ok) {
    RunRaw(db, own ? "ROLLBACK" : "ROLLBACK TO host_returning", nullptr, &ignored);
    if (!own) RunRaw(db, "RELEASE host_returning", nullptr, &ignored);
  }
  return ok;
}

// Runs one statement of the system: refused when the text holds a second
// one, adapted to the database's dialect, then run.
bool RunStatement(HostDb* db, const std::string& sql, HostCursor* out, std::string* error) {
  if (!IsOneStatement(sql)) {
    *error = "more than one statement";
    return false;
  }
  std::string adapted = HostSqlFor(db->family, SplitStatements(sql)[0]);
  ReturningParts returning;
  if (db->family == HostDbFamily::kSqlite && SplitReturning(adapted, &returning)) {
    HostCursor ignored;
    return RunSqliteReturning(db, returning, out ? out : &ignored, error);
  }
  return RunRaw(db, adapted, out, error);
}

// The rows of a query the host itself makes (no adaptation); empty on error.
std::vector<std::vector<std::optional<std::string>>> Rows(HostDb* db, const std::string& sql, std::string* error) {
  HostCursor c;
  std::string err;
  if (!RunRaw(db, sql, &c, error ? error : &err)) return {};
  return c.rows;
}

bool IsEmptyDatabase(HostDb* db, bool* empty, std::string* error) {
  const char* sql = db->family == HostDbFamily::kPostgres
                        ? "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()"
                        : "SELECT count(*) FROM sqlite_master";
  auto rows = Rows(db, sql, error);
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return false;
  *empty = atoi(rows[0][0]->c_str()) == 0;
  return true;
}

// The tables with their columns and the indexes of the schema, read from its
// CREATE statements.
struct SchemaTable {
  std::string name;
  std::vector<std::string> columns;
};
void ReadSchema(std::vector<SchemaTable>* tables, std::vector<std::string>* indexes) {
  for (const std::string& st : SplitStatements(kHostSchemaSql)) {
    std::vector<Token> tokens = Tokenize(st);
    std::vector<size_t> w = Significant(tokens);
    if (w.size() < 3 || !IsWord(st, tokens[w[0]], "CREATE")) continue;
    size_t k = 1;
    if (IsWord(st, tokens[w[k]], "UNIQUE")) ++k;
    if (IsWord(st, tokens[w[k]], "INDEX") && k + 1 < w.size()) {
      indexes->push_back(NameOf(st, tokens[w[k + 1]]));
    } else if (IsWord(st, tokens[w[k]], "TABLE") && k + 1 < w.size()) {
      SchemaTable t;
      t.name = NameOf(st, tokens[w[k + 1]]);
      int depth = 0;
      bool expect = false;
      for (size_t j = k + 2; j < w.size(); ++j) {
        const Token& tok = tokens[w[j]];
        if (IsPunct(st, tok, '(')) {
          expect = ++depth == 1;
        } else if (IsPunct(st, tok, ')')) {
          --depth;
        } else if (depth == 1 && IsPunct(st, tok, ',')) {
          expect = true;
        } else if (expect) {
          t.columns.push_back(NameOf(st, tok));
          expect = false;
        }
      }
      tables->push_back(t);
    }
  }
}

// An existing database must hold every table, column and unique key of the
// schema, or the system's statements would fail one by one during the run.
// Returns "" or what is missing.
std::string MissingFromSchema(HostDb* db) {
  std::vector<SchemaTable> tables;
  std::vector<std::string> indexes;
  ReadSchema(&tables, &indexes);
  for (const SchemaTable& t : tables) {
    HostCursor c;
    std::string err;
    if (!RunRaw(db, "SELECT * FROM " + t.name + " WHERE 1=0", &c, &err)) return "table " + t.name;
    for (const std::string& col : t.columns) {
      bool found = false;
      for (const std::string& h : c.names) found = found || SameNoCase(h, col.c_str());
      if (!found) return "column " + t.name + "." + col;
    }
  }
  for (const std::string& index : indexes) {
    std::string sql = db->family == HostDbFamily::kPostgres
                          ? "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND indexname = '"
                          : "SELECT name FROM sqlite_master WHERE type = 'index' AND name = '";
    if (Rows(db, sql + index + "'", nullptr).empty()) return "index " + index;
  }
  return "";
}

// The connection string of a database name: "odbc:..." as it stands, else a
// SQLite file (or ":memory:") through the SQLite ODBC driver.
bool ConnectionString(const std::string& name, std::string* out, std::string* error) {
  if (name.rfind("odbc:", 0) == 0) {
    *out = name.substr(5);
    return true;
  }
  if (name.find(';') != std::string::npos) {
    *error = "cannot open database " + name + ": a database file name must not hold ';'";
    return false;
  }
  const char* driver = getenv("VAUN_SQLITE_ODBC_DRIVER");
  if (!driver || !*driver) driver = VAUN_SQLITE_ODBC_DRIVER;
  // Timeout: how long a statement waits for another process's write lock.
  *out = std::string("Driver=") + driver + ";Database=" + name + ";Timeout=5000";
  return true;
}

void Disconnect(HostDb* db) {
  if (db->link) OdbcDisconnect(db->link);
  db->link = nullptr;
}

bool Connect(HostDb* db, const std::string& name, std::string* error) {
  std::string conn, dbms, err;
  if (!ConnectionString(name, &conn, error)) return false;
  db->link = OdbcConnect(conn, &dbms, &err);
  if (!db->link) {
    *error = "cannot open database " + db->name + ": " + err;
    return false;
  }
  std::string kind = Lower(dbms);
  if (kind.find("postgres") != std::string::npos) {
    db->family = HostDbFamily::kPostgres;
    // The system's texts are Windows-1252 bytes: the server converts them to
    // and from the database's encoding (none for SQL_ASCII), so they read
    // back byte for byte.
    if (!RunRaw(db, "SET client_encoding TO 'WIN1252'", nullptr, &err)) {
      *error = "cannot open database " + db->name + ": " + err;
      return false;
    }
  } else if (kind.find("sqlite") != std::string::npos) {
    db->family = HostDbFamily::kSqlite;
  } else {
    *error = "cannot open database " + db->name + ": the host speaks SQLite and PostgreSQL, not " + dbms;
    return false;
  }
  return true;
}

// Readers and a writer of a SQLite file work at once in its write-ahead log
// mode, so several hosts on one file answer calls side by side instead of
// one after the other. The log's index lies in shared memory beside the
// file, which works only among processes of one machine on a local file
// system: on a network file system the file keeps its rollback journal. The
// mode stays with the file; a database that cannot take it (another
// connection holds it, a file that cannot be written) keeps its mode.
void UseWriteAheadLog(HostDb* db, const std::string& path) {
  if (path == ":memory:" || path.rfind("odbc:", 0) == 0) return;
  std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
  struct statfs fs;
  if (statfs(folder.c_str(), &fs) != 0) return;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x564C:      // NCP
    case 0x47504653:  // GPFS
    case 0x73757245:  // Coda
    case 0x6B414653:  // AFS
    case 0x65735546:  // FUSE (sshfs and other remote mounts)
      return;
    default: break;
  }
  std::string ignored;
  RunRaw(db, "PRAGMA journal_mode=WAL", nullptr, &ignored);
}

// Creates the schema in an empty database, inside a transaction in which
// emptiness is judged again: another host may be building the same database
// at this moment, and only one of them may create the tables.
bool CreateSchemaIfEmpty(HostDb* db, std::string* error) {
  bool empty = false;
  if (!IsEmptyDatabase(db, &empty, error)) return false;
  if (!empty) return true;
  bool pg = db->family == HostDbFamily::kPostgres;
  bool ok = RunRaw(db, pg ? "BEGIN" : "BEGIN IMMEDIATE", nullptr, error);
  // PostgreSQL: one creator at a time, by a lock that ends with the transaction.
  if (ok && pg) ok = RunRaw(db, "SELECT pg_advisory_xact_lock(7420261)", nullptr, error);
  if (ok) ok = IsEmptyDatabase(db, &empty, error);
  if (ok && empty && pg) ok = RunRaw(db, "CREATE EXTENSION IF NOT EXISTS citext", nullptr, error);
  if (ok && empty) {
    for (const std::string& st : SplitStatements(kHostSchemaSql)) {
      if (!(ok = RunRaw(db, HostSqlFor(db->family, st), nullptr, error))) break;
    }
  }
  if (ok) ok = RunRaw(db, "COMMIT", nullptr, error);
  if (!ok) {
    std::string ignored;
    RunRaw(db, "ROLLBACK", nullptr, &ignored);
  }
  return ok;
}

// The plain (not unique) indexes of the schema, by name, with the statement
// that makes each where it is missing. An upgrade may add them to any
// database of the host: they change no result, only how fast rows are found.
std::vector<std::pair<std::string, std::string>> PlainIndexes() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& st : SplitStatements(kHostSchemaSql)) {
    std::vector<Token> tokens = Tokenize(st);
    std::vector<size_t> w = Significant(tokens);
    if (w.size() < 3 || !IsWord(st, tokens[w[0]], "CREATE") || !IsWord(st, tokens[w[1]], "INDEX")) continue;
    std::string sql = st.substr(tokens[w[0]].begin);
    size_t at = tokens[w[1]].end - tokens[w[0]].begin;
    out.push_back({NameOf(st, tokens[w[2]]), sql.substr(0, at) + " IF NOT EXISTS" + sql.substr(at)});
  }
  return out;
}

// Brings a database of an earlier release up to this one: the journal's
// sortid is no longer unique (rows of one second share it), the journals get
// the indexes their look-ups use and, on PostgreSQL, each journal row gets a
// row key of its own. Runs only when something is to do, as one transaction
// that other hosts wait for.
bool UpgradeSchema(HostDb* db, std::string* error) {
  bool pg = db->family == HostDbFamily::kPostgres;
  std::string probe;
  bool has_key = RunRaw(db, "SELECT rowid FROM logfile WHERE 1=0", nullptr, &probe);
  const char* index_sql = pg ? "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND indexname = '"
                             : "SELECT name FROM sqlite_master WHERE type = 'index' AND name = '";
  auto has_index = [&](const std::string& name) { return !Rows(db, index_sql + name + "'", nullptr).empty(); };
  std::vector<std::pair<std::string, std::string>> indexes = PlainIndexes();
  bool all = true;
  for (const auto& index : indexes) all = all && has_index(index.first);
  if (has_key && !has_index("logfile_sortid") && all) return true;
  bool ok = RunRaw(db, pg ? "BEGIN" : "BEGIN IMMEDIATE", nullptr, error);
  if (ok && pg) ok = RunRaw(db, "SELECT pg_advisory_xact_lock(7420261)", nullptr, error);
  if (ok && pg) ok = RunRaw(db, "ALTER TABLE logfile ADD COLUMN IF NOT EXISTS rowid BIGSERIAL", nullptr, error);
  if (ok) ok = RunRaw(db, "DROP INDEX IF EXISTS logfile_sortid", nullptr, error);
  for (size_t i = 0; ok && i < indexes.size(); ++i)
    ok = RunRaw(db, HostSqlFor(db->family, indexes[i].second), nullptr, error);
  if (ok) ok = RunRaw(db, "COMMIT", nullptr, error);
  if (!ok) {
    std::string ignored;
    RunRaw(db, "ROLLBACK", nullptr, &ignored);
  }
  return ok;
}

// Adds the table of failed PIN entries, with its key, to a database of an
// earlier release that lacks it: the schema's own statements for it, in one
// transaction that other hosts opening the database wait for (and after
// which they find the table made).
bool AddPinFailures(HostDb* db, std::string* error) {
  bool pg = db->family == HostDbFamily::kPostgres;
  const char* exists = pg ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
                            "AND table_name = 'pin_failures'"
                          : "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'pin_failures'";
  bool ok = RunRaw(db, pg ? "BEGIN" : "BEGIN IMMEDIATE", nullptr, error);
  if (ok && pg) ok = RunRaw(db, "SELECT pg_advisory_xact_lock(7420261)", nullptr, error);
  bool missing = ok && Rows(db, exists, nullptr).empty();
  for (const std::string& st : SplitStatements(kHostSchemaSql)) {
    if (!ok || !missing) break;
    if (st.find("pin_failures") != std::string::npos) ok = RunRaw(db, HostSqlFor(db->family, st), nullptr, error);
  }
  if (ok) ok = RunRaw(db, "COMMIT", nullptr, error);
  if (!ok) {
    std::string ignored;
    RunRaw(db, "ROLLBACK", nullptr, &ignored);
  }
  return ok;
}

}  // namespace

const char* HostRow::Get(const std::string& column) const {
  for (size_t i = 0; i < names.size(); ++i) {
    if (SameNoCase(names[i], column.c_str())) return values[i] ? values[i]->c_str() : nullptr;
  }
  return nullptr;
}

const char* HostDbSchema() { return kHostSchemaSql; }

std::string HostNowText() {
  SYSTEMTIME st;
  PlatformTimeToSystemTime(PlatformTimeNow(), TRUE, &st);
  char buf[64];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
           st.wSecond);
  return buf;
}

uint32_t HostTimeFromText(const char* text) {
  if (!text || !*text) return 0;
  tm parts{};
  if (!TimeTextParts(text, &parts)) {
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    return end != text ? static_cast<uint32_t>(v) : 0;
  }
  parts.tm_isdst = -1;
  time_t t = mktime(&parts);
  return t == static_cast<time_t>(-1) ? 0 : static_cast<uint32_t>(t);
}

std::string HostDbDisplayName(const std::string& name) { return Displayable(name); }

HostDbFamily HostDbFamilyOf(Host* host) { return host && host->db ? host->db->family : HostDbFamily::kSqlite; }

bool HostDbOpen(Host* host, const std::string& path, std::string* error) {
  HostDbClose(host);
  HostDb* db = new HostDb;
  db->name = Displayable(path);
  db->given = path;
  bool ok = Connect(db, path, error);
  // A file that is not a database fails here, on the first read.
  bool empty = false;
  std::string err;
  if (ok && !IsEmptyDatabase(db, &empty, &err)) {
    *error = "cannot read database " + db->name + ": " + err;
    ok = false;
  }
  if (ok && db->family == HostDbFamily::kSqlite) UseWriteAheadLog(db, path);
  if (ok && !CreateSchemaIfEmpty(db, &err)) {
    *error = "cannot create the schema in " + db->name + ": " + err;
    ok = false;
  }
  if (ok) {
    // A database of the host that lacks only what an upgrade brings gets it.
    std::string missing = MissingFromSchema(db);
    if (missing == "table pin_failures") {
      if (!AddPinFailures(db, &err)) {
        *error = "cannot upgrade the database " + db->name + ": " + err;
        ok = false;
      }
      missing = MissingFromSchema(db);
    }
    bool upgradable = missing.empty();
    for (const auto& index : PlainIndexes()) upgradable = upgradable || missing == "index " + index.first;
    if (ok && upgradable && !UpgradeSchema(db, &err)) {
      *error = "cannot upgrade the database " + db->name + ": " + err;
      ok = false;
    }
    if (ok) missing = MissingFromSchema(db);
    if (!missing.empty()) {
      *error = "database " + db->name + " is not one of the dialog host: it lacks the " + missing;
      ok = false;
    }
  }
  if (!ok) {
    Disconnect(db);
    delete db;
    return false;
  }
  host->db = db;
  return true;
}

bool HostDbOpenFilled(Host* host, const std::string& path, const std::function<bool(std::string*)>& fill,
                      std::string* error) {
  struct stat st;
  bool missing = path != ":memory:" && path.rfind("odbc:", 0) != 0 && lstat(path.c_str(), &st) != 0 && errno == ENOENT;
  if (missing) {
    // Built beside its final name under a name of its own, and linked into
    // place only once whole: nobody sees a half-filled database, and a run
    // whose fill fails removes only its own file.
    std::string tmp = path + ".new-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) {
      *error = "cannot create the database " + path + ": " + strerror(errno);
      return false;
    }
    // The database holds PINs and account passwords: the service user's
    // alone (mkstemp's 0600, kept whatever the umask), as are the journal
    // files SQLite makes beside it with the same mode.
    fchmod(fd, 0600);
    close(fd);
    tmp = name.data();
    auto discard = [&] {
      HostDbClose(host);
      unlink(tmp.c_str());
      unlink((tmp + "-journal").c_str());
      unlink((tmp + "-wal").c_str());
      unlink((tmp + "-shm").c_str());
    };
    if (!HostDbOpen(host, tmp, error) || !fill(error)) {
      if (error->find(tmp) != std::string::npos) error->replace(error->find(tmp), tmp.size(), path);
      discard();
      return false;
    }
    HostDbClose(host);
    if (link(tmp.c_str(), path.c_str()) == 0) {
      unlink(tmp.c_str());
      return HostDbOpen(host, path, error);
    }
    int err = errno;
    discard();
    if (err != EEXIST) {
      *error = "cannot create the database " + path + ": " + strerror(err);
      return false;
    }
    // Another run created it meanwhile: it is filled as an existing one.
  }
  return HostDbOpen(host, path, error) && fill(error);
}

void HostDbClose(Host* host) {
  if (!host->db) return;
  Disconnect(host->db);
  delete host->db;
  host->db = nullptr;
}

bool HostDbExecScript(Host* host, const std::string& sql, std::string* error) {
  if (!host->db) {
    *error = "no database open";
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(host->db->mu);
  for (const std::string& st : SplitStatements(sql)) {
    if (!RunRaw(host->db, HostSqlFor(host->db->family, st), nullptr, error)) return false;
  }
  return true;
}

std::vector<HostRow> HostDbQuery(Host* host, const std::string& sql, std::string* error) {
  std::vector<HostRow> out;
  std::string err;
  if (!host->db) {
    if (error) *error = "no database open";
    return out;
  }
  std::lock_guard<std::recursive_mutex> lock(host->db->mu);
  HostCursor c;
  if (!RunStatement(host->db, sql, &c, &err)) {
    if (error) *error = err;
    return out;
  }
  for (auto& r : c.rows) {
    HostRow row;
    row.names = c.names;
    row.values = std::move(r);
    out.push_back(std::move(row));
  }
  return out;
}

int HostOdbcQuery(Host* host, const char* sql) {
  if (!host || !host->db || !sql) return -1;
  HostDb* db = host->db;
  std::lock_guard<std::recursive_mutex> lock(db->mu);
  HostCursor c;
  std::string err;
  if (!RunStatement(db, sql, &c, &err)) {
    SetError(db, err);
    return -1;
  }
  int id = db->next_cursor++;
  db->cursors.emplace(id, std::move(c));
  return id;
}

int HostOdbcExec(Host* host, const char* sql) {
  if (!host || !host->db || !sql) return 0;
  HostDb* db = host->db;
  std::lock_guard<std::recursive_mutex> lock(db->mu);
  std::string err;
  if (!RunStatement(db, sql, nullptr, &err)) {
    SetError(db, err);
    return 0;
  }
  return 1;
}

int HostOdbcFetch(Host* host, int cursor) {
  if (!host || !host->db) return 0;
  std::lock_guard<std::recursive_mutex> lock(host->db->mu);
  HostCursor* c = FindCursor(host->db, cursor);
  if (!c) return 0;
  if (c->pos < static_cast<long>(c->rows.size())) ++c->pos;
  return c->pos < static_cast<long>(c->rows.size()) ? 1 : 0;
}

int HostOdbcClose(Host* host, int cursor) {
  if (!host || !host->db) return 0;
  std::lock_guard<std::recursive_mutex> lock(host->db->mu);
  return host->db->cursors.erase(cursor) ? 1 : 0;
}

const char* HostOdbcGetText(Host* host, int cursor, const char* column) {
  if (!host || !host->db) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(host->db->mu);
  const std::optional<std::string>* v = CurrentValue(host->db, cursor, column);
  return v && *v ? (*v)->c_str() : nullptr;
}

int HostOdbcGetInt(Host* host, int cursor, const char* column) {
  const char* t = HostOdbcGetText(host, cursor, column);
  if (!t) return 0;
  return static_cast<int>(static_cast<uint32_t>(strtoll(t, nullptr, 10)));
}

uint32_t HostOdbcGetTime(Host* host, int cursor, const char* column) {
  return HostTimeFromText(HostOdbcGetText(host, cursor, column));
}

int HostDbOpenCursors(Host* host) {
  if (!host || !host->db) return 0;
  std::lock_guard<std::recursive_mutex> lock(host->db->mu);
  return static_cast<int>(host->db->cursors.size());
}

std::string HostDbLastError(Host* host) {
  if (!host || !host->db) return "no database open";
  std::lock_guard<std::recursive_mutex> lock(host->db->mu);
  return host->db->last_error;
}

namespace {

// The rows of a cursor as the report shows them, in the order of their
// texts: the same rows read the same from any database. A row key is no
// content (nor the watch's copy of it).
std::vector<std::string> RowTexts(const HostCursor& c) {
  std::vector<std::string> rows;
  for (const auto& r : c.rows) {
    std::string line;
    for (size_t i = 0; i < c.names.size(); ++i) {
      if (SameNoCase(c.names[i], "rowid") || SameNoCase(c.names[i], "host_rid")) continue;
      if (!line.empty()) line += ", ";
      line += c.names[i] + "=" + (r[i] ? HostQuote(r[i]->c_str()) : "NULL");
    }
    rows.push_back(line);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> TableNames(HostDb* db) {
  const char* list =
      db->family == HostDbFamily::kPostgres
          ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
            "AND table_type = 'BASE TABLE' ORDER BY table_name"
          : "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name";
  std::vector<std::string> out;
  for (const auto& t : Rows(db, list, nullptr)) {
    if (!t.empty() && t[0]) out.push_back(*t[0]);
  }
  return out;
}

std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

// Watches every table of a SQLite database through temporary triggers of
// this connection: the first change of a row keeps the row as it was (table
// temp.host_before_N), and every row changed or added is listed by its row
// key (temp.host_touched). Only those rows are compared at the end, so the
// cost follows the rows the run changes, not the database's size. False
// when a table cannot be watched so (the caller copies every row instead).
bool WatchByTriggers(HostDb* db, std::string* error) {
  std::vector<std::string> tables = TableNames(db);
  std::vector<std::string> script = {
      "DROP TABLE IF EXISTS temp.host_touched",
      "CREATE TEMP TABLE host_touched (tbl INTEGER, rid INTEGER, PRIMARY KEY (tbl, rid))"};
  for (size_t i = 0; i < tables.size(); ++i) {
    HostCursor c;
    if (!RunRaw(db, "SELECT * FROM main." + Quoted(tables[i]) + " WHERE 0", &c, error)) return false;
    std::string n = std::to_string(i);
    std::string shadow = "temp.host_before_" + n;
    std::string table = "main." + Quoted(tables[i]);
    std::string old_values = "OLD.rowid";
    for (const std::string& col : c.names) old_values += ", OLD." + Quoted(col);
    // Inside a trigger the tables it writes are named unqualified; a
    // temporary trigger finds them among the temporary tables first.
    std::string first = " WHEN NOT EXISTS (SELECT 1 FROM host_touched WHERE tbl = " + n + " AND rid = OLD.rowid)";
    std::string keep = " BEGIN INSERT INTO host_touched VALUES (" + n + ", OLD.rowid); INSERT INTO host_before_" + n +
                       " VALUES (" + old_values + "); END";
    script.push_back("DROP TABLE IF EXISTS " + shadow);
    script.push_back("CREATE TEMP TABLE host_before_" + n + " AS SELECT rowid AS host_rid, * FROM " + table +
                     " WHERE 0");
    script.push_back("CREATE TEMP TRIGGER host_watch_u" + n + " BEFORE UPDATE ON " + table + first + keep);
    script.push_back("CREATE TEMP TRIGGER host_watch_d" + n + " BEFORE DELETE ON " + table + first + keep);
    script.push_back("CREATE TEMP TRIGGER host_watch_i" + n + " AFTER INSERT ON " + table +
                     " BEGIN INSERT OR IGNORE INTO host_touched VALUES (" + n + ", NEW.rowid); END");
  }
  for (const std::string& st : script) {
    if (!RunRaw(db, st, nullptr, error)) return false;
  }
  db->watched = tables;
  return true;
}

// The rows changed since the watch began: of each table, the rows touched,
// as they were and as they are.
bool ChangesByTriggers(HostDb* db, HostDbSnapshot* before, HostDbSnapshot* after) {
  std::string err;
  for (size_t i = 0; i < db->watched.size(); ++i) {
    std::string n = std::to_string(i);
    HostCursor was, is;
    if (!RunRaw(db, "SELECT * FROM temp.host_before_" + n, &was, &err)) return false;
    if (!RunRaw(db,
                "SELECT * FROM main." + Quoted(db->watched[i]) +
                    " WHERE rowid IN (SELECT rid FROM temp.host_touched WHERE tbl = " + n + ")",
                &is, &err)) {
      is.rows.clear();
    }
    if (was.rows.empty() && is.rows.empty()) continue;
    (*before)[db->watched[i]] = RowTexts(was);
    (*after)[db->watched[i]] = RowTexts(is);
  }
  return true;
}

}  // namespace

HostDbSnapshot HostDbTakeSnapshot(Host* host) {
  HostDbSnapshot out;
  if (!host->db) return out;
  std::lock_guard<std::recursive_mutex> lock(host->db->mu);
  for (const std::string& name : TableNames(host->db)) {
    HostCursor c;
    std::string err;
    RunRaw(host->db, "SELECT * FROM " + Quoted(name), &c, &err);
    out[name] = RowTexts(c);
  }
  return out;
}

HostDbWatch HostDbWatchChanges(Host* host, bool copy_all) {
  if (!host->db) return HostDbWatch::kNone;
  HostDb* db = host->db;
  std::lock_guard<std::recursive_mutex> lock(db->mu);
  std::string err;
  db->before.clear();
  db->watched.clear();
  db->copied = false;
  db->watching = db->family == HostDbFamily::kSqlite && WatchByTriggers(db, &err);
  if (db->watching) return HostDbWatch::kTriggers;
  if (!copy_all) return HostDbWatch::kNone;
  db->before = HostDbTakeSnapshot(host);
  db->copied = true;
  return HostDbWatch::kWholeCopies;
}

std::vector<std::string> HostDbChanges(Host* host) {
  if (!host->db) return {};
  HostDb* db = host->db;
  std::lock_guard<std::recursive_mutex> lock(db->mu);
  HostDbSnapshot before, after;
  if (db->watching && ChangesByTriggers(db, &before, &after)) return HostDbDiff(before, after);
  if (!db->copied) return {};
  return HostDbDiff(db->before, HostDbTakeSnapshot(host));
}

std::vector<std::string> HostDbDiff(const HostDbSnapshot& before, const HostDbSnapshot& after) {
  std::vector<std::string> out;
  for (const auto& [table, rows] : after) {
    auto it = before.find(table);
    std::multiset<std::string> old;
    if (it != before.end()) old.insert(it->second.begin(), it->second.end());
    std::multiset<std::string> now(rows.begin(), rows.end());
    for (const std::string& r : it != before.end() ? it->second : std::vector<std::string>{}) {
      auto f = now.find(r);
      if (f != now.end()) {
        now.erase(f);
      } else {
        out.push_back("- " + table + ": " + r);
      }
    }
    for (const std::string& r : rows) {
      auto f = old.find(r);
      if (f != old.end()) {
        old.erase(f);
      } else {
        out.push_back("+ " + table + ": " + r);
      }
    }
  }
  return out;
}
