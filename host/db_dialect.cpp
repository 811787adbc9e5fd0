// The SQL the system's modules write, adapted to the database that runs it:
// a small tokenizer, the statement split, and the passes of each driver
// family (SQLite, PostgreSQL).
#include "host/db_dialect.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/host.h"

namespace sqltext {

bool SameNoCase(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<Token> Tokenize(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t start = i;
    if (isspace(c)) {
      while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({start, i, ' '});
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      out.push_back({start, i, 'c'});
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t close = s.find("*/", i + 2);
      i = close == std::string::npos ? s.size() : close + 2;
      out.push_back({start, i, 'c'});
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

bool IsPunct(const std::string& s, const Token& t, char c) { return t.kind == 'p' && s[t.begin] == c; }

// The indexes of the tokens that are neither blank nor comment.
std::vector<size_t> Significant(const std::vector<Token>& tokens) {
  std::vector<size_t> out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != ' ' && tokens[i].kind != 'c') out.push_back(i);
  }
  return out;
}

// The statements of a script, split at the semicolons outside literals and
// names, without their comments; statements of blanks only are left out.
std::vector<std::string> SplitStatements(const std::string& script) {
  std::vector<std::string> out;
  std::string current;
  std::vector<std::string> head;  // the statement's first words
  int block = 0;                  // BEGIN/CASE ... END open in a CREATE TRIGGER
  for (const Token& t : Tokenize(script)) {
    if (IsPunct(script, t, ';') && block == 0) {
      if (!head.empty()) out.push_back(current);
      current.clear();
      head.clear();
    } else if (t.kind == 'c') {
      current += ' ';  // drivers need not understand comments
    } else {
      current.append(script, t.begin, t.end - t.begin);
      if (t.kind == ' ') continue;
      if (head.size() < 4) head.push_back(Lower(script.substr(t.begin, t.end - t.begin)));
      // A trigger's body holds statements of its own, each ending in ';'.
      bool trigger =
          !head.empty() && head[0] == "create" && std::find(head.begin(), head.end(), "trigger") != head.end();
      if (trigger && (IsWord(script, t, "BEGIN") || IsWord(script, t, "CASE"))) ++block;
      if (trigger && IsWord(script, t, "END") && block > 0) --block;
    }
  }
  if (!head.empty()) out.push_back(current);
  return out;
}

namespace {

// The passes every driver family gets. Each works on the token list of the
// statement and gives the new text.

// UPDATE t SET t.col=...: in the SET part (up to WHERE), "t.col" loses "t.".
std::string DropSetQualifiers(const std::string& sql) {
  std::vector<Token> tokens = Tokenize(sql);
  std::vector<size_t> words = Significant(tokens);
  if (words.size() < 3 || !IsWord(sql, tokens[words[0]], "UPDATE")) return sql;
  const Token& table_tok = tokens[words[1]];
  if (table_tok.kind != 'w' && table_tok.kind != 'n') return sql;
  std::string table = NameOf(sql, table_tok);
  if (!IsWord(sql, tokens[words[2]], "SET")) return sql;
  std::vector<bool> drop(tokens.size(), false);
  for (size_t k = 3; k < words.size(); ++k) {
    const Token& t = tokens[words[k]];
    if (IsWord(sql, t, "WHERE")) break;
    if ((t.kind == 'w' || t.kind == 'n') && SameNoCase(NameOf(sql, t), table.c_str()) && k + 2 < words.size()) {
      const Token& dot = tokens[words[k + 1]];
      const Token& col = tokens[words[k + 2]];
      if (IsPunct(sql, dot, '.') && words[k + 1] == words[k] + 1 && words[k + 2] == words[k + 1] + 1 &&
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

bool IsDayFirstDate(const std::string& v) {
  static const char kShape[] = "00.00.0000";
  if (v.size() < 10) return false;
  for (size_t i = 0; i < 10; ++i) {
    if (kShape[i] == '0' ? !isdigit(static_cast<unsigned char>(v[i])) : v[i] != '.') return false;
  }
  return true;
}

// NOW() becomes the host's local time as a literal (the platform clock, which
// tests simulate, not the database server's), and in statements on faxqueue a
// date literal 'dd.mm.yyyy...' becomes 'yyyy-mm-dd...': the queue's dates are
// then stored in a form whose text order is their time order, and compare with
// NOW() in time order.
std::string DatesInTimeOrder(const std::string& sql) {
  std::vector<Token> tokens = Tokenize(sql);
  std::vector<size_t> sig = Significant(tokens);
  bool queue = false;
  for (size_t k : sig)
    queue =
        queue || ((tokens[k].kind == 'w' || tokens[k].kind == 'n') && SameNoCase(NameOf(sql, tokens[k]), "faxqueue"));
  std::string out;
  size_t copied = 0;
  for (size_t n = 0; n < sig.size(); ++n) {
    const Token& t = tokens[sig[n]];
    if (IsWord(sql, t, "NOW") && n + 2 < sig.size() && IsPunct(sql, tokens[sig[n + 1]], '(') &&
        IsPunct(sql, tokens[sig[n + 2]], ')')) {
      out.append(sql, copied, t.begin - copied);
      out += "'" + HostNowText() + "'";
      copied = tokens[sig[n + 2]].end;
      n += 2;
    } else if (queue && t.kind == 'q') {
      std::string v = sql.substr(t.begin + 1, t.end - t.begin - 2);
      if (!IsDayFirstDate(v)) continue;
      out.append(sql, copied, t.begin - copied);
      out += "'" + v.substr(6, 4) + "-" + v.substr(3, 2) + "-" + v.substr(0, 2) + v.substr(10) + "'";
      copied = t.end;
    }
  }
  out.append(sql, copied, std::string::npos);
  return out;
}

// PostgreSQL: [name] becomes "name" in lower case (the schema's names are
// unquoted and so lower case there), and the schema's texts that compare
// without regard to case (TEXT COLLATE NOCASE) become citext.
std::string PostgresNamesAndTypes(const std::string& sql) {
  std::vector<Token> tokens = Tokenize(sql);
  std::vector<size_t> sig = Significant(tokens);
  std::string out;
  size_t copied = 0;
  for (size_t n = 0; n < sig.size(); ++n) {
    const Token& t = tokens[sig[n]];
    if (t.kind == 'n' && sql[t.begin] == '[') {
      out.append(sql, copied, t.begin - copied);
      std::string name = Lower(NameOf(sql, t));
      std::string quoted;
      for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      out += "\"" + quoted + "\"";
      copied = t.end;
    } else if (IsWord(sql, t, "TEXT") && n + 2 < sig.size() && IsWord(sql, tokens[sig[n + 1]], "COLLATE") &&
               IsWord(sql, tokens[sig[n + 2]], "NOCASE")) {
      out.append(sql, copied, t.begin - copied);
      out += "CITEXT";
      copied = tokens[sig[n + 2]].end;
      n += 2;
    }
  }
  out.append(sql, copied, std::string::npos);
  return out;
}

// PostgreSQL: INSERT OR IGNORE (seeds written for SQLite) becomes INSERT ...
// ON CONFLICT DO NOTHING.
std::string PostgresInsertOrIgnore(const std::string& sql) {
  std::vector<Token> tokens = Tokenize(sql);
  std::vector<size_t> w = Significant(tokens);
  if (w.size() < 4 || !IsWord(sql, tokens[w[0]], "INSERT") || !IsWord(sql, tokens[w[1]], "OR") ||
      !IsWord(sql, tokens[w[2]], "IGNORE")) {
    return sql;
  }
  return sql.substr(0, tokens[w[0]].end) + sql.substr(tokens[w[2]].end) + " ON CONFLICT DO NOTHING";
}

}  // namespace

}  // namespace sqltext

std::string HostSqlForSqlite(const std::string& sql) {
  return sqltext::DatesInTimeOrder(sqltext::DropSetQualifiers(sql));
}

std::string HostSqlForPostgres(const std::string& sql) {
  return sqltext::PostgresInsertOrIgnore(
      sqltext::PostgresNamesAndTypes(sqltext::DatesInTimeOrder(sqltext::DropSetQualifiers(sql))));
}

std::string HostSqlFor(HostDbFamily family, const std::string& sql) {
  return family == HostDbFamily::kPostgres ? HostSqlForPostgres(sql) : HostSqlForSqlite(sql);
}

std::string HostSqlAdapt(const std::string& sql) { return HostSqlForSqlite(sql); }
