// The host's database: an embedded SQLite file with the schema of the system,
// and the database slots over it. A query steps all its rows into memory at
// once, so cursors nest and stay valid while other statements change the
// tables they read.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>

#include "host/host.h"
#include "host/host_internal.h"
#include "host_schema.h"

struct HostCursor {
  std::vector<std::string> names;
  std::vector<std::vector<std::optional<std::string>>> rows;
  long pos = -1;  // -1 before the first fetch
};

struct HostDb {
  sqlite3* db = nullptr;
  std::recursive_mutex mu;
  std::map<int, HostCursor> cursors;
  int next_cursor = 1;
  std::string last_error;
};

namespace {

bool SameNoCase(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// NOW(): local time on the platform clock.
void SqlNow(sqlite3_context* ctx, int, sqlite3_value**) {
  std::string now = HostNowText();
  sqlite3_result_text(ctx, now.c_str(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
}

// A token of a statement, for the dialect adaptation.
struct Token {
  size_t begin;
  size_t end;
  char kind;  // 'w' word, 'q' quoted name or literal, 'p' punctuation, ' ' blank
};

std::vector<Token> Tokenize(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t start = i;
    if (isspace(c)) {
      while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({start, i, ' '});
    } else if (c == '\'' || c == '"' || c == '`') {
      ++i;
      while (i < s.size()) {
        if (s[i] == static_cast<char>(c)) {
          if (i + 1 < s.size() && s[i + 1] == static_cast<char>(c)) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out.push_back({start, i, c == '\'' ? 'q' : 'n'});
    } else if (c == '[') {
      while (i < s.size() && s[i] != ']') ++i;
      if (i < s.size()) ++i;
      out.push_back({start, i, 'n'});
    } else if (isalnum(c) || c == '_' || c >= 0x80) {
      while (i < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[i]);
        if (!(isalnum(d) || d == '_' || d >= 0x80)) break;
        ++i;
      }
      out.push_back({start, i, 'w'});
    } else {
      ++i;
      out.push_back({start, i, 'p'});
    }
  }
  return out;
}

// The bare name of a word or quoted name token.
std::string NameOf(const std::string& s, const Token& t) {
  if (t.kind == 'n') return s.substr(t.begin + 1, t.end - t.begin - 2);
  return s.substr(t.begin, t.end - t.begin);
}

bool IsWord(const std::string& s, const Token& t, const char* word) {
  return t.kind == 'w' && SameNoCase(s.substr(t.begin, t.end - t.begin), word);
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

// Prepares exactly one statement. A text holding a second statement is
// refused: every call of the slots runs one statement.
sqlite3_stmt* PrepareOne(HostDb* db, const std::string& sql, std::string* error) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db->db, sql.c_str(), -1, &stmt, &tail) != SQLITE_OK) {
    *error = sqlite3_errmsg(db->db);
    return nullptr;
  }
  if (!stmt) {
    *error = "no statement";
    return nullptr;
  }
  if (tail && *tail) {
    sqlite3_stmt* second = nullptr;
    if (sqlite3_prepare_v2(db->db, tail, -1, &second, nullptr) != SQLITE_OK || second) {
      sqlite3_finalize(second);
      sqlite3_finalize(stmt);
      *error = "more than one statement";
      return nullptr;
    }
  }
  return stmt;
}

// Runs one statement and collects its rows. Returns false with the error text.
bool RunStatement(HostDb* db, const std::string& sql, HostCursor* out, std::string* error) {
  sqlite3_stmt* stmt = PrepareOne(db, HostSqlAdapt(sql), error);
  if (!stmt) return false;
  int n = sqlite3_column_count(stmt);
  if (out) {
    for (int i = 0; i < n; ++i) out->names.push_back(sqlite3_column_name(stmt, i));
  }
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      *error = sqlite3_errmsg(db->db);
      sqlite3_finalize(stmt);
      return false;
    }
    if (!out) continue;
    std::vector<std::optional<std::string>> row;
    for (int i = 0; i < n; ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        const unsigned char* t = sqlite3_column_text(stmt, i);
        row.emplace_back(std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt, i)));
      }
    }
    out->rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return true;
}

bool IsEmptyDatabase(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  bool empty = true;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    empty = sqlite3_column_int(stmt, 0) == 0;
  }
  sqlite3_finalize(stmt);
  return empty;
}

// The column names of a table, in order; empty when there is no such table.
std::vector<std::string> TableColumns(sqlite3* db, const std::string& table) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  std::string sql = "PRAGMA table_info(\"" + table + "\")";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  }
  sqlite3_finalize(stmt);
  return out;
}

// An existing database must hold every table and column of the schema, or the
// system's statements would fail one by one during the run. Returns "" or what
// is missing.
std::string MissingFromSchema(sqlite3* db) {
  sqlite3* ref = nullptr;
  std::string missing;
  if (sqlite3_open(":memory:", &ref) != SQLITE_OK || sqlite3_exec(ref, kHostSchemaSql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(ref);
    return "";
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(ref, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid", -1, &stmt, nullptr) ==
      SQLITE_OK) {
    while (missing.empty() && sqlite3_step(stmt) == SQLITE_ROW) {
      std::string table = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      std::vector<std::string> have = TableColumns(db, table);
      if (have.empty()) {
        missing = "table " + table;
        break;
      }
      for (const std::string& col : TableColumns(ref, table)) {
        bool found = false;
        for (const std::string& h : have) found = found || SameNoCase(h, col.c_str());
        if (!found) {
          missing = "column " + table + "." + col;
          break;
        }
      }
    }
  }
  sqlite3_finalize(stmt);
  // The unique keys and the date triggers, by name.
  stmt = nullptr;
  if (missing.empty() && sqlite3_prepare_v2(ref,
                                            "SELECT type, name FROM sqlite_master WHERE type IN ('index', 'trigger') "
                                            "AND sql IS NOT NULL ORDER BY rowid",
                                            -1, &stmt, nullptr) == SQLITE_OK) {
    while (missing.empty() && sqlite3_step(stmt) == SQLITE_ROW) {
      std::string type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      std::string name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      sqlite3_stmt* probe = nullptr;
      bool found = false;
      if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2", -1, &probe, nullptr) ==
          SQLITE_OK) {
        sqlite3_bind_text(probe, 1, type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(probe, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        found = sqlite3_step(probe) == SQLITE_ROW;
      }
      sqlite3_finalize(probe);
      if (!found) missing = type + " " + name;
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(ref);
  return missing;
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
  int a, b, c, h = 0, mi = 0, s = 0;
  tm parts{};
  if (sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d", &a, &b, &c, &h, &mi, &s) >= 3 && strchr(text, '-')) {
    parts.tm_year = a - 1900;
    parts.tm_mon = b - 1;
    parts.tm_mday = c;
  } else if (sscanf(text, "%2d.%2d.%4d %2d:%2d:%2d", &a, &b, &c, &h, &mi, &s) >= 3 && strchr(text, '.')) {
    parts.tm_year = c - 1900;
    parts.tm_mon = b - 1;
    parts.tm_mday = a;
  } else {
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    return end != text ? static_cast<uint32_t>(v) : 0;
  }
  parts.tm_hour = h;
  parts.tm_min = mi;
  parts.tm_sec = s;
  parts.tm_isdst = -1;
  time_t t = mktime(&parts);
  return t == static_cast<time_t>(-1) ? 0 : static_cast<uint32_t>(t);
}

std::string HostSqlAdapt(const std::string& sql) {
  std::vector<Token> tokens = Tokenize(sql);
  // Words only, for the statement's shape.
  std::vector<size_t> words;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != ' ') words.push_back(i);
  }
  if (words.size() < 3 || !IsWord(sql, tokens[words[0]], "UPDATE")) return sql;
  const Token& table_tok = tokens[words[1]];
  if (table_tok.kind != 'w' && table_tok.kind != 'n') return sql;
  std::string table = NameOf(sql, table_tok);
  if (!IsWord(sql, tokens[words[2]], "SET")) return sql;
  // In the SET part (up to WHERE), "table.column" loses "table.".
  std::vector<bool> drop(tokens.size(), false);
  for (size_t k = 3; k < words.size(); ++k) {
    const Token& t = tokens[words[k]];
    if (IsWord(sql, t, "WHERE")) break;
    if ((t.kind == 'w' || t.kind == 'n') && SameNoCase(NameOf(sql, t), table.c_str()) && k + 2 < words.size()) {
      const Token& dot = tokens[words[k + 1]];
      const Token& col = tokens[words[k + 2]];
      if (dot.kind == 'p' && sql[dot.begin] == '.' && words[k + 1] == words[k] + 1 && words[k + 2] == words[k + 1] + 1 &&
          (col.kind == 'w' || col.kind == 'n')) {
        drop[words[k]] = true;
        drop[words[k + 1]] = true;
      }
    }
  }
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!drop[i]) out.append(sql, tokens[i].begin, tokens[i].end - tokens[i].begin);
  }
  return out;
}

bool HostDbOpen(Host* host, const std::string& path, std::string* error) {
  HostDbClose(host);
  HostDb* db = new HostDb;
  int rc = sqlite3_open_v2(path.c_str(), &db->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    *error = "cannot open database " + path + ": " + (db->db ? sqlite3_errmsg(db->db) : sqlite3_errstr(rc));
    sqlite3_close(db->db);
    delete db;
    return false;
  }
  sqlite3_busy_timeout(db->db, 5000);
  sqlite3_create_function(db->db, "NOW", 0, SQLITE_UTF8, nullptr, SqlNow, nullptr, nullptr);
  // A file that is not a database fails here, on the first read.
  sqlite3_stmt* probe = nullptr;
  if (sqlite3_prepare_v2(db->db, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr) != SQLITE_OK ||
      sqlite3_step(probe) != SQLITE_ROW) {
    *error = "cannot read database " + path + ": " + sqlite3_errmsg(db->db);
    sqlite3_finalize(probe);
    sqlite3_close(db->db);
    delete db;
    return false;
  }
  sqlite3_finalize(probe);
  // The schema goes into an empty database inside a write transaction, and
  // emptiness is judged again there: another run may be building the same
  // new file at this moment, and only one of the two may create the tables.
  bool ok = true;
  if (IsEmptyDatabase(db->db)) {
    char* msg = nullptr;
    ok = sqlite3_exec(db->db, "BEGIN IMMEDIATE", nullptr, nullptr, &msg) == SQLITE_OK;
    if (ok && IsEmptyDatabase(db->db)) ok = sqlite3_exec(db->db, kHostSchemaSql, nullptr, nullptr, &msg) == SQLITE_OK;
    if (ok) ok = sqlite3_exec(db->db, "COMMIT", nullptr, nullptr, &msg) == SQLITE_OK;
    if (!ok) {
      *error = "cannot create the schema in " + path + ": " + (msg ? msg : sqlite3_errmsg(db->db));
      sqlite3_exec(db->db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_free(msg);
  }
  if (ok) {
    std::string missing = MissingFromSchema(db->db);
    if (!missing.empty()) {
      *error = "database " + path + " is not one of the dialog host: it lacks the " + missing;
      ok = false;
    }
  }
  if (!ok) {
    sqlite3_close(db->db);
    delete db;
    return false;
  }
  host->db = db;
  return true;
}

bool HostDbOpenFilled(Host* host, const std::string& path, const std::function<bool(std::string*)>& fill,
                      std::string* error) {
  struct stat st;
  bool missing = path != ":memory:" && lstat(path.c_str(), &st) != 0 && errno == ENOENT;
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
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, (0666 & ~mask) & ~mode_t(S_IWOTH));  // as a file sqlite would create
    close(fd);
    tmp = name.data();
    auto discard = [&] {
      HostDbClose(host);
      unlink(tmp.c_str());
      unlink((tmp + "-journal").c_str());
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
  sqlite3_close(host->db->db);
  delete host->db;
  host->db = nullptr;
}

bool HostDbExecScript(Host* host, const std::string& sql, std::string* error) {
  if (!host->db) {
    *error = "no database open";
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(host->db->mu);
  char* msg = nullptr;
  if (sqlite3_exec(host->db->db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    *error = msg ? msg : "SQL error";
    sqlite3_free(msg);
    return false;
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

HostDbSnapshot HostDbTakeSnapshot(Host* host) {
  HostDbSnapshot out;
  if (!host->db) return out;
  std::lock_guard<std::recursive_mutex> lock(host->db->mu);
  std::vector<HostRow> tables =
      HostDbQuery(host, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  for (const HostRow& t : tables) {
    std::string name = t.Get("name");
    std::vector<std::string>& rows = out[name];
    for (const HostRow& r : HostDbQuery(host, "SELECT * FROM \"" + name + "\" ORDER BY rowid")) {
      std::string line;
      for (size_t i = 0; i < r.names.size(); ++i) {
        if (i) line += ", ";
        line += r.names[i] + "=" + (r.values[i] ? HostQuote(r.values[i]->c_str()) : "NULL");
      }
      rows.push_back(line);
    }
  }
  return out;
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
