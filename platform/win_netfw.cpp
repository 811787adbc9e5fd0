// The firewall's COM classes over nftables (win_netfw.h describes the
// mapping). Every question reads the table anew with `nft -j list ruleset
// inet`; every change is one JSON transaction through `nft -j -f -`, so it is
// applied whole or not at all.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/text_internal.h"
#include "platform/win_error.h"
#include "platform/win_folders.h"
#include "platform/win_netfw.h"
#include "platform/win_netfw_internal.h"
#include "platform/win_process_internal.h"

using nlohmann::json;

namespace {

const char kTable[] = "vaun";
const char kInput[] = "input";
const char kPorts[] = "ports";
// Comments of nftables rules hold at most 128 bytes; names are cut to that.
const size_t kNameBytes = 128;
// Passed to ProcessRunPiped: 30000 ms, after which a hanging nft ends as ERROR_TIMEOUT.
const unsigned kNftTimeoutMs = 30000;
// Compared in QueryInterface so every object answers for IUnknown as well as for its own
// interface.
const IID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---- texts ----

// UTF-16 into UTF-8, control characters as blanks, cut at a character
// boundary to at most max bytes.
std::string NameToUtf8(const OLECHAR* text, size_t max) {
  std::string out;
  for (size_t i = 0; text && text[i]; ++i) {
    uint32_t c = text[i];
    // A high surrogate followed by a low one joins into one code point: 0xD83D, 0xDE00 give
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a lone surrogate becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // Tabs and newlines become blanks too, which keeps the lines of the applications file intact.
    if (c < 0x20 || c == 0x7F) c = ' ';
    std::string encoded;
    TextAppendUtf8(&encoded, c);
    // Stops at the first character that no longer fits: with max 128 and 126 bytes written, a
    // 4-byte character ends the text at 126 bytes.
    if (out.size() + encoded.size() > max) break;
    out += encoded;
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t c;
    // The lead byte alone sets the length, and continuation bytes are masked, not checked. E.g.
    // 0xC3 0xA9: n = 2, c = 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9. A stray
    // continuation byte or a sequence cut off at the end becomes U+FFFD.
    size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n == 1 || i + n > s.size()) {
      c = b < 0x80 ? b : 0xFFFD;
      n = 1;
    } else {
      c = b & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += n;
    // A code point above the BMP becomes a pair: 0x1F600 gives 0xD83D, then 0xDE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::u16string FromBstr(BSTR s) {
  std::u16string out;
  // Copies up to the first NUL; a null BSTR gives an empty string.
  for (size_t i = 0; s && s[i]; ++i) out += static_cast<char16_t>(s[i]);
  return out;
}

HRESULT ToBstr(const std::u16string& s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(reinterpret_cast<const OLECHAR*>(s.c_str()));
  // A null result from SysAllocString is reported as out of memory.
  return *out ? S_OK : E_OUTOFMEMORY;
}

// What Remove and Item answer when no entry matches.
HRESULT NotFound() { return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

// ---- nft ----

std::string NftProgram() {
  // A set VAUN_NFT is final: if it does not resolve to an executable, the result is empty, with no
  // fallback to the usual places.
  const char* env = getenv("VAUN_NFT");
  if (env && *env) {
    std::string program = ProcessFindProgram(env);
    return !program.empty() && access(program.c_str(), X_OK) == 0 ? program : "";
  }
  for (const char* p : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"})
    if (access(p, X_OK) == 0) return p;
  return ProcessFindProgram("nft");
}

HRESULT RunNft(const std::vector<std::string>& args, const std::string* input, std::string* out) {
  std::vector<std::string> argv = {NftProgram(), "-j"};
  // An empty program name ends here with REGDB_E_CLASSNOTREG before anything is started.
  if (argv[0].empty()) return REGDB_E_CLASSNOTREG;
  argv.insert(argv.end(), args.begin(), args.end());
  std::string err, ignored;
  // Standard output goes to ignored when the caller wants none; standard error is kept only to
  // tell a permission failure apart.
  int rc = ProcessRunPiped(argv, input, out ? out : &ignored, &err, kNftTimeoutMs);
  if (rc == 0) return S_OK;
  // -1 is taken as a failure to run, read from errno, and -2 as the timeout; any other nonzero
  // exit is nft's own refusal.
  if (rc == -1) return HRESULT_FROM_WIN32(WinErrorFromErrno(errno));
  if (rc == -2) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  if (err.find("Operation not permitted") != std::string::npos) return E_ACCESSDENIED;
  return E_FAIL;
}

HRESULT NftApply(const json& commands) {
  // The commands go in one {"nftables": [...]} document on standard input; the replace handler
  // turns invalid UTF-8 into U+FFFD instead of throwing.
  std::string text = json{{"nftables", commands}}.dump(-1, ' ', false, json::error_handler_t::replace);
  return RunNft({"-f", "-"}, &text, nullptr);
}

// One rule of chain ports as ParseEntry reads it; handle is nft's rule handle, the key DeleteRule
// uses.
struct PortEntry {
  LONG port;
  NET_FW_IP_PROTOCOL protocol;
  std::string name;
  bool enabled;
  long long handle;
};

// What the system's table holds.
struct TableState {
  bool input = false;       // chain input exists
  bool input_drop = false;  // ... as a base chain at the input hook with policy drop
  bool jump = false;        // chain input jumps to chain ports
  // In table order, duplicates of a port and protocol included.
  std::vector<PortEntry> ports;
};

const char* ProtocolName(NET_FW_IP_PROTOCOL p) { return p == NET_FW_IP_PROTOCOL_UDP ? "udp" : "tcp"; }

// The string under key, or "" when the key is missing or its value is not a string.
std::string Text(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An entry is exactly "tcp|udp dport N [accept]"; anything else in chain
// ports is not one.
bool ParseEntry(const json& rule, PortEntry* e) {
  // The shape for tcp dport 22 accept: expr = [{match: {op: "==", left: {payload: {protocol:
  // "tcp", field: "dport"}}, right: 22}}, {accept: null}].
  auto expr = rule.find("expr");
  if (expr == rule.end() || !expr->is_array() || expr->empty() || expr->size() > 2) return false;
  const json& m = (*expr)[0];
  if (!m.is_object() || !m.contains("match")) return false;
  const json& match = m["match"];
  if (!match.is_object() || Text(match, "op") != "==" || !match.contains("left") || !match.contains("right"))
    return false;
  const json& left = match["left"];
  const json& right = match["right"];
  if (!left.is_object() || !left.contains("payload") || !right.is_number_integer()) return false;
  const json& payload = left["payload"];
  if (!payload.is_object() || Text(payload, "field") != "dport") return false;
  std::string proto = Text(payload, "protocol");
  if (proto == "tcp") e->protocol = NET_FW_IP_PROTOCOL_TCP;
  else if (proto == "udp") e->protocol = NET_FW_IP_PROTOCOL_UDP;
  else return false;
  e->port = right.get<LONG>();
  e->enabled = false;
  // A second expression must be accept; with only the match, the entry is disabled.
  if (expr->size() == 2) {
    const json& v = (*expr)[1];
    if (!v.is_object() || !v.contains("accept")) return false;
    e->enabled = true;
  }
  e->name = Text(rule, "comment");
  auto h = rule.find("handle");
  // A rule without a handle is not an entry, since it could not be deleted.
  e->handle = h != rule.end() && h->is_number_integer() ? h->get<long long>() : -1;
  return e->handle >= 0;
}

HRESULT ReadTable(TableState* st) {
  std::string out;
  // Only the inet family is listed, so a table of the same name in another family is never seen.
  HRESULT hr = RunNft({"list", "ruleset", "inet"}, nullptr, &out);
  if (FAILED(hr)) return hr;
  // Parsed without exceptions: bad output becomes a discarded value, which fails the object check
  // below and gives E_UNEXPECTED.
  json doc = json::parse(out, nullptr, false);
  if (!doc.is_object() || !doc.contains("nftables") || !doc["nftables"].is_array()) return E_UNEXPECTED;
  for (const json& item : doc["nftables"]) {
    if (!item.is_object()) continue;
    if (item.contains("chain")) {
      const json& c = item["chain"];
      if (!c.is_object() || Text(c, "table") != kTable || Text(c, "name") != kInput) continue;
      st->input = true;
      // input_drop needs both hook input and policy drop; a chain with only one of them still sets
      // input.
      st->input_drop = Text(c, "hook") == "input" && Text(c, "policy") == "drop";
    } else if (item.contains("rule")) {
      const json& r = item["rule"];
      if (!r.is_object() || Text(r, "table") != kTable) continue;
      std::string chain = Text(r, "chain");
      if (chain == kInput) {
        auto expr = r.find("expr");
        if (expr == r.end() || !expr->is_array()) continue;
        // A jump to ports anywhere in any rule of chain input counts, not only in the first rule.
        for (const json& e : *expr)
          if (e.is_object() && e.contains("jump") && e["jump"].is_object() && Text(e["jump"], "target") == kPorts)
            st->jump = true;
      } else if (chain == kPorts) {
        PortEntry e;
        if (ParseEntry(r, &e)) st->ports.push_back(e);
      }
    }
  }
  return S_OK;
}

// The fields every rule command shares; callers add expr, comment or handle.
json Rule(const char* chain) { return json{{"family", "inet"}, {"table", kTable}, {"chain", chain}}; }

json DeleteRule(long long handle) {
  json r = Rule(kPorts);
  r["handle"] = handle;
  return json{{"delete", {{"rule", r}}}};
}

// Add, Remove and Item accept only these; NET_FW_IP_PROTOCOL_ANY is refused.
bool ValidPort(LONG port, NET_FW_IP_PROTOCOL protocol) {
  return port >= 1 && port <= 65535 && (protocol == NET_FW_IP_PROTOCOL_TCP || protocol == NET_FW_IP_PROTOCOL_UDP);
}

// ---- objects ----

template <class T>
HRESULT GetValue(T* out, T value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// An entry read from its list is a snapshot: changing it would not change
// the firewall, so it cannot be changed.
template <class T>
HRESULT SetValue(bool listed, T* field, T value) {
  if (listed) return E_NOTIMPL;
  *field = value;
  return S_OK;
}

// Reference counting and QueryInterface for every class here. The count starts at 1, owned by
// whoever called new, and the Release that brings it to 0 deletes the object.
template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID* iid) : iid_(iid) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, kIUnknown) || (iid_ && IsEqualGUID(iid, *iid_))) {
      AddRef();
      *out = static_cast<Interface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected so objects end through Release, not through delete.
  virtual ~ComObject() = default;

 private:
  // Atomic so AddRef and Release from different threads keep an exact count.
  std::atomic<ULONG> refs_{1};
  const IID* iid_;
};

// Hands out a new object (its one reference goes to the caller).
template <class Interface, class Object>
HRESULT Hand(Object* object, Interface** out) {
  // The object is new with a count of 1; with nowhere to put it, that reference is dropped and the
  // object deleted.
  if (!out) {
    object->Release();
    return E_POINTER;
  }
  *out = object;
  return S_OK;
}

// What an open port and an authorised program have alike: a name, a scope
// and the enabled flag. An entry is new (from CoCreateInstance, changeable
// until added) or read from its list (a snapshot: changing it would not
// change the firewall).
template <class Interface>
class Entry : public ComObject<Interface> {
 public:
  explicit Entry(const IID* iid) : ComObject<Interface>(iid) {}
  std::u16string name;
  NET_FW_SCOPE scope = NET_FW_SCOPE_ALL;
  bool enabled = true;
  // True for objects built by Item; SetValue then refuses every change with E_NOTIMPL.
  bool listed = false;

  HRESULT get_Name(BSTR* out) override { return ToBstr(name, out); }
  HRESULT put_Name(BSTR v) override { return SetValue(listed, &name, FromBstr(v)); }
  HRESULT get_Scope(NET_FW_SCOPE* out) override { return GetValue(out, scope); }
  HRESULT get_Enabled(VARIANT_BOOL* out) override { return GetValue(out, enabled ? VARIANT_TRUE : VARIANT_FALSE); }
  HRESULT put_Enabled(VARIANT_BOOL v) override { return SetValue(listed, &enabled, v != VARIANT_FALSE); }
};

class OpenPort : public Entry<INetFwOpenPort> {
 public:
  OpenPort() : Entry(&IID_INetFwOpenPort) {}
  LONG port = 0;
  NET_FW_IP_PROTOCOL protocol = NET_FW_IP_PROTOCOL_TCP;

  HRESULT get_Port(LONG* out) override { return GetValue(out, port); }
  // The range check runs before the listed check, so a listed entry given port 0 answers
  // E_INVALIDARG, not E_NOTIMPL.
  HRESULT put_Port(LONG v) override { return v < 1 || v > 65535 ? E_INVALIDARG : SetValue(listed, &port, v); }
  HRESULT get_Protocol(NET_FW_IP_PROTOCOL* out) override { return GetValue(out, protocol); }
  HRESULT put_Protocol(NET_FW_IP_PROTOCOL v) override {
    return v != NET_FW_IP_PROTOCOL_TCP && v != NET_FW_IP_PROTOCOL_UDP ? E_INVALIDARG : SetValue(listed, &protocol, v);
  }
  // Rules hold no address list: all addresses is the one scope.
  HRESULT put_Scope(NET_FW_SCOPE v) override {
    return v != NET_FW_SCOPE_ALL ? E_INVALIDARG : SetValue(listed, &scope, v);
  }
};

// Holds no state: each call reads the table anew, so two calls may see different tables.
class OpenPorts : public ComObject<INetFwOpenPorts> {
 public:
  OpenPorts() : ComObject(nullptr) {}
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    TableState st;
    HRESULT hr = ReadTable(&st);
    *count = SUCCEEDED(hr) ? static_cast<LONG>(st.ports.size()) : 0;
    return hr;
  }

  HRESULT Add(INetFwOpenPort* entry) override {
    if (!entry) return E_POINTER;
    LONG port = 0;
    NET_FW_IP_PROTOCOL protocol = NET_FW_IP_PROTOCOL_TCP;
    VARIANT_BOOL enabled = VARIANT_TRUE;
    BSTR name = nullptr;
    // Fields are read through the interface, so any INetFwOpenPort implementation can be added;
    // the first failing getter ends the call.
    HRESULT hr = entry->get_Port(&port);
    if (SUCCEEDED(hr)) hr = entry->get_Protocol(&protocol);
    if (SUCCEEDED(hr)) hr = entry->get_Enabled(&enabled);
    if (SUCCEEDED(hr)) hr = entry->get_Name(&name);
    if (FAILED(hr)) return hr;
    std::string comment = NameToUtf8(name, kNameBytes);
    SysFreeString(name);
    // Refused: a port outside 1..65535, a protocol other than TCP or UDP, or an empty name.
    if (!ValidPort(port, protocol) || comment.empty()) return E_INVALIDARG;
    TableState st;
    if (FAILED(hr = ReadTable(&st))) return hr;
    json commands = json::array();
    // nft add creates the table and chain ports when missing and leaves existing ones alone, so
    // these two commands go out every time.
    commands.push_back({{"add", {{"table", {{"family", "inet"}, {"name", kTable}}}}}});
    commands.push_back({{"add", {{"chain", {{"family", "inet"}, {"table", kTable}, {"name", kPorts}}}}}});
    if (!st.input) {
      // Created open: switching the firewall on is the administrator's.
      commands.push_back({{"add",
                           {{"chain",
                             {{"family", "inet"},
                              {"table", kTable},
                              {"name", kInput},
                              {"type", "filter"},
                              {"hook", "input"},
                              {"prio", 0},
                              {"policy", "accept"}}}}}});
    }
    // insert puts the jump at the head of chain input, ahead of rules already there.
    if (!st.jump) {
      json r = Rule(kInput);
      r["expr"] = json::array({{{"jump", {{"target", kPorts}}}}});
      r["comment"] = "open ports";
      commands.push_back({{"insert", {{"rule", r}}}});
    }
    // Deleting by the handles just read, in the same batch as the add, leaves exactly one entry
    // for this port and protocol.
    for (const PortEntry& e : st.ports)
      if (e.port == port && e.protocol == protocol) commands.push_back(DeleteRule(e.handle));
    json r = Rule(kPorts);
    json match = {{"match",
                   {{"op", "=="},
                    {"left", {{"payload", {{"protocol", ProtocolName(protocol)}, {"field", "dport"}}}}},
                    {"right", port}}}};
    r["expr"] = json::array({match});
    // Without accept the rule only matches and decides nothing, which is how a disabled entry is
    // kept.
    if (enabled != VARIANT_FALSE) r["expr"].push_back({{"accept", nullptr}});
    r["comment"] = comment;
    commands.push_back({{"add", {{"rule", r}}}});
    return NftApply(commands);
  }

  // Only entries of chain ports go; nothing of another chain or table.
  HRESULT Remove(LONG port, NET_FW_IP_PROTOCOL protocol) override {
    if (!ValidPort(port, protocol)) return E_INVALIDARG;
    TableState st;
    HRESULT hr = ReadTable(&st);
    if (FAILED(hr)) return hr;
    json commands = json::array();
    for (const PortEntry& e : st.ports)
      if (e.port == port && e.protocol == protocol) commands.push_back(DeleteRule(e.handle));
    return commands.empty() ? NotFound() : NftApply(commands);
  }

  HRESULT Item(LONG port, NET_FW_IP_PROTOCOL protocol, INetFwOpenPort** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!ValidPort(port, protocol)) return E_INVALIDARG;
    TableState st;
    HRESULT hr = ReadTable(&st);
    if (FAILED(hr)) return hr;
    // The first matching rule answers, as a listed snapshot whose scope stays NET_FW_SCOPE_ALL.
    for (const PortEntry& e : st.ports) {
      if (e.port != port || e.protocol != protocol) continue;
      OpenPort* p = new OpenPort;
      p->port = e.port;
      p->protocol = e.protocol;
      p->name = Utf8ToUtf16(e.name);
      p->enabled = e.enabled;
      p->listed = true;
      return Hand<INetFwOpenPort>(p, out);
    }
    return NotFound();
  }
};

// ---- authorised applications: a list of the system's own ----

struct AppEntry {
  std::string path, name;
  bool enabled;
  int scope;
};

std::string AppsFile() {
  char dir[MAX_PATH];
  // With CSIDL_FLAG_CREATE the common data folder is created when needed; an empty result makes
  // AppsLock fail with ERROR_PATH_NOT_FOUND.
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, dir))) return "";
  std::string folder = std::string(dir) + "/firewall";
  // An existing folder is accepted; any other mkdir failure gives an empty path.
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return "";
  return folder + "/applications";
}

// Holds the list's lock while it lives.
class AppsLock {
 public:
  explicit AppsLock(const std::string& file) {
    fd_ = file.empty() ? -1 : open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) error_ = file.empty() ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno);
  }
  ~AppsLock() {
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) close(fd_);
  }
  DWORD error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = 0;
};

std::vector<AppEntry> ReadApps(const std::string& file) {
  std::vector<AppEntry> apps;
  // A missing or unreadable file reads as an empty list.
  FILE* f = fopen(file.c_str(), "re");
  if (!f) return apps;
  std::string line;
  for (int c; (c = fgetc(f)) != EOF;) {
    // A line counts once its '\n' is read, as WriteApps ends every line with one.
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    // For "1\t1\t/opt/app\tApp": a = 1, b = 3, d = 12, giving path "/opt/app", name "App", enabled
    // true, scope 1. Lines with fewer than three tabs or an empty path are skipped.
    size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1),
           d = b == std::string::npos ? b : line.find('\t', b + 1);
    if (d != std::string::npos && d > b + 1)
      apps.push_back({line.substr(b + 1, d - b - 1), line.substr(d + 1), line[0] == '1', atoi(line.c_str() + a + 1)});
    line.clear();
  }
  fclose(f);
  return apps;
}

// The whole list under a new name, then renamed into place.
HRESULT WriteApps(const std::string& file, const std::vector<AppEntry>& apps) {
  std::string text;
  for (const AppEntry& a : apps)
    text += std::string(a.enabled ? "1" : "0") + "\t" + std::to_string(a.scope) + "\t" + a.path + "\t" + a.name + "\n";
  // The pid keeps writers in different processes apart; x makes fopen fail rather than reuse an
  // existing file, and e sets close-on-exec.
  std::string tmp = file + ".tmp." + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wxe");
  if (!f) return HRESULT_FROM_WIN32(WinErrorFromErrno(errno));
  // fsync runs before rename so the new contents are on disk before they take the list's name.
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size() && fflush(f) == 0 && fsync(fileno(f)) == 0;
  // errno is saved at once, since fclose and unlink may change it.
  int err = errno;
  if (fclose(f) != 0 && ok) ok = false, err = errno;
  // rename replaces the list in one step: a reader sees the old list or the new one, never part of
  // either.
  if (ok && rename(tmp.c_str(), file.c_str()) != 0) ok = false, err = errno;
  // On any failure the temporary file is removed and the old list stays.
  if (!ok) unlink(tmp.c_str());
  return ok ? S_OK : HRESULT_FROM_WIN32(WinErrorFromErrno(err));
}

// An image path is stored as it is: one line, so no control characters.
bool ValidImagePath(const std::string& path) {
  // Utf8 cuts at 4097 bytes, so a path of up to 4096 bytes reaches this check whole.
  if (path.empty() || path.size() > 4096) return false;
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

class AuthorizedApplication : public Entry<INetFwAuthorizedApplication> {
 public:
  AuthorizedApplication() : Entry(&IID_INetFwAuthorizedApplication) {}
  std::u16string path;

  HRESULT get_ProcessImageFileName(BSTR* out) override { return ToBstr(path, out); }
  HRESULT put_ProcessImageFileName(BSTR v) override { return SetValue(listed, &path, FromBstr(v)); }
  HRESULT put_Scope(NET_FW_SCOPE v) override {
    // Local subnet is accepted here because it is only recorded; open ports accept all addresses
    // alone.
    return v != NET_FW_SCOPE_ALL && v != NET_FW_SCOPE_LOCAL_SUBNET ? E_INVALIDARG : SetValue(listed, &scope, v);
  }
};

// Every call takes AppsLock and reads the file again; nothing is cached between calls.
class AuthorizedApplications : public ComObject<INetFwAuthorizedApplications> {
 public:
  AuthorizedApplications() : ComObject(nullptr) {}
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    std::string file = AppsFile();
    AppsLock lock(file);
    if (lock.error()) return HRESULT_FROM_WIN32(lock.error());
    *count = static_cast<LONG>(ReadApps(file).size());
    return S_OK;
  }

  // Replaces an entry of the same image path.
  HRESULT Add(INetFwAuthorizedApplication* app) override {
    if (!app) return E_POINTER;
    BSTR path = nullptr, name = nullptr;
    NET_FW_SCOPE scope = NET_FW_SCOPE_ALL;
    VARIANT_BOOL enabled = VARIANT_TRUE;
    HRESULT hr = app->get_ProcessImageFileName(&path);
    if (SUCCEEDED(hr)) hr = app->get_Name(&name);
    if (SUCCEEDED(hr)) hr = app->get_Scope(&scope);
    if (SUCCEEDED(hr)) hr = app->get_Enabled(&enabled);
    // The entry is built before hr is checked so both BSTRs are freed on every path; Utf8 of a
    // null BSTR is empty.
    AppEntry entry{Utf8(path), NameToUtf8(name, kNameBytes), enabled != VARIANT_FALSE, scope};
    SysFreeString(path);
    SysFreeString(name);
    if (FAILED(hr)) return hr;
    if (!ValidImagePath(entry.path) || entry.name.empty()) return E_INVALIDARG;
    std::string file = AppsFile();
    AppsLock lock(file);
    if (lock.error()) return HRESULT_FROM_WIN32(lock.error());
    std::vector<AppEntry> apps = ReadApps(file);
    // Any entry with the same image path is dropped, and the new one goes to the end.
    std::erase_if(apps, [&](const AppEntry& a) { return a.path == entry.path; });
    apps.push_back(entry);
    return WriteApps(file, apps);
  }

  HRESULT Remove(BSTR path) override {
    std::string p = Utf8(path);
    std::string file = AppsFile();
    AppsLock lock(file);
    if (lock.error()) return HRESULT_FROM_WIN32(lock.error());
    std::vector<AppEntry> apps = ReadApps(file);
    // erase_if returns how many entries went; none means there is no such path.
    if (!std::erase_if(apps, [&](const AppEntry& a) { return a.path == p; })) return NotFound();
    return WriteApps(file, apps);
  }

  HRESULT Item(BSTR path, INetFwAuthorizedApplication** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string p = Utf8(path);
    if (!ValidImagePath(p)) return E_INVALIDARG;
    std::string file = AppsFile();
    AppsLock lock(file);
    if (lock.error()) return HRESULT_FROM_WIN32(lock.error());
    for (const AppEntry& a : ReadApps(file)) {
      if (a.path != p) continue;
      AuthorizedApplication* app = new AuthorizedApplication;
      app->path = Utf8ToUtf16(a.path);
      app->name = Utf8ToUtf16(a.name);
      app->enabled = a.enabled;
      // A stored scope other than local subnet reads back as all addresses.
      app->scope = a.scope == NET_FW_SCOPE_LOCAL_SUBNET ? NET_FW_SCOPE_LOCAL_SUBNET : NET_FW_SCOPE_ALL;
      app->listed = true;
      return Hand<INetFwAuthorizedApplication>(app, out);
    }
    return NotFound();
  }

 private:
  // The cap sits one byte above ValidImagePath's limit of 4096.
  static std::string Utf8(BSTR s) { return NameToUtf8(s, 4097); }
};

class Profile : public ComObject<INetFwProfile> {
 public:
  Profile() : ComObject(nullptr) {}
  HRESULT get_FirewallEnabled(VARIANT_BOOL* enabled) override {
    if (!enabled) return E_POINTER;
    TableState st;
    HRESULT hr = ReadTable(&st);
    *enabled = SUCCEEDED(hr) && st.input_drop ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  }
  // Each call hands out a new collection object.
  HRESULT get_GloballyOpenPorts(INetFwOpenPorts** out) override { return Hand<INetFwOpenPorts>(new OpenPorts, out); }
  HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications** out) override {
    return Hand<INetFwAuthorizedApplications>(new AuthorizedApplications, out);
  }
};

class Policy : public ComObject<INetFwPolicy> {
 public:
  Policy() : ComObject(nullptr) {}
  HRESULT get_CurrentProfile(INetFwProfile** out) override { return Hand<INetFwProfile>(new Profile, out); }
};

class Manager : public ComObject<INetFwMgr> {
 public:
  // Only the manager and the two entry classes answer for their own IID; the policy, profile and
  // collections answer only IUnknown and are reached through the getters.
  Manager() : ComObject(&IID_INetFwMgr) {}
  HRESULT get_LocalPolicy(INetFwPolicy** out) override { return Hand<INetFwPolicy>(new Policy, out); }
};

template <class Object>
HRESULT Create(REFIID iid, void** out) {
  // QueryInterface adds the caller's reference and Release drops the one from new: the count goes
  // 1, 2, 1 on success, and on an unknown iid 1, 0, deleting the object.
  Object* object = new Object;
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace

HRESULT NetFwCreateInstance(REFCLSID clsid, REFIID iid, void** out) {
  // nft is looked for before the class is matched, so even the authorised-application class, which
  // uses only a file, is unavailable without it.
  if (NftProgram().empty()) return REGDB_E_CLASSNOTREG;
  if (IsEqualGUID(clsid, CLSID_NetFwMgr)) return Create<Manager>(iid, out);
  // Entries made here are new and changeable, not listed.
  if (IsEqualGUID(clsid, CLSID_NetFwOpenPort)) return Create<OpenPort>(iid, out);
  if (IsEqualGUID(clsid, CLSID_NetFwAuthorizedApplication)) return Create<AuthorizedApplication>(iid, out);
  return REGDB_E_CLASSNOTREG;
}
