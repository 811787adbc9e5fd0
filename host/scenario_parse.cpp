// Scenario files of the stand-in host: reading and checking them, a function
// per section. Reading leaves the process as it was (its zone, environment
// and files).
#include "host/scenario.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/strutil.h"
#include "host/host_internal.h"
#include "host/scenario_internal.h"

using nlohmann::json;

namespace {

// A field of the host record or of the request packet that a scenario may set:
// a text of size bytes, or a 32-bit number when size is 0.
struct FieldDef {
  // The JSON key that names the field, the same text as the member's name through the TEXT and
  // NUMBER macros below.
  const char* name;
  // Byte offset of the member from the start of its struct; ApplyFields adds it to the base
  // pointer.
  size_t offset;
  // For a text, the member's whole array size including its terminating byte, so Fields lets at
  // most size - 1 bytes through.
  int size;
};

// Stringizes the member as its scenario key and takes its offset and array size; a member of 32
// chars, for example, gives size 32.
#define TEXT(T, f) \
  { #f, offsetof(T, f), static_cast < int>(sizeof(T::f)) }
// Size 0 marks the member as a number; ApplyFields then writes exactly 4 bytes at its offset.
#define NUMBER(T, f) \
  { #f, offsetof(T, f), 0 }

// The record fields a call's "record" object may set; the run applies them to the host record
// before the call and again after a fax has been received.
const FieldDef kRecordFields[] = {
    TEXT(HostRecord, dialog_name),     TEXT(HostRecord, called_number),     TEXT(HostRecord, calling_number),
    TEXT(HostRecord, present_number),  TEXT(HostRecord, alt_called_number), TEXT(HostRecord, remote_station_id),
    NUMBER(HostRecord, incoming),      NUMBER(HostRecord, call_kind),       NUMBER(HostRecord, line_result),
    NUMBER(HostRecord, fax_slot),      NUMBER(HostRecord, host_flags),      NUMBER(HostRecord, abort_code),
    NUMBER(HostRecord, connect_cause),
};

// The packet fields a call's "request" object may set; "data", "data_file", "data_pages" and
// "ip_address" are read apart by ParseCall, not through this table.
const FieldDef kRequestFields[] = {
    NUMBER(RequestPacket, version),     NUMBER(RequestPacket, progress),    NUMBER(RequestPacket, status),
    TEXT(RequestPacket, content_type),  TEXT(RequestPacket, source_id),     TEXT(RequestPacket, target_id),
    TEXT(RequestPacket, user),          TEXT(RequestPacket, pass),          TEXT(RequestPacket, email),
    TEXT(RequestPacket, client),        TEXT(RequestPacket, client_id),     NUMBER(RequestPacket, ip),
    TEXT(RequestPacket, source_name),   TEXT(RequestPacket, target_name),   TEXT(RequestPacket, guid),
    NUMBER(RequestPacket, options),     NUMBER(RequestPacket, RepeatAfter), NUMBER(RequestPacket, RepeatMax),
    NUMBER(RequestPacket, RepeatCount), TEXT(RequestPacket, tsid),          TEXT(RequestPacket, clip),
    NUMBER(RequestPacket, authType),    TEXT(RequestPacket, iwa_name),      TEXT(RequestPacket, iwa_domain),
    TEXT(RequestPacket, iwa_sid),
};

#undef TEXT
#undef NUMBER

// A fault in the scenario: where it is and what is wrong.
struct Fault {
  // The whole message, "where: what", that HostScenarioParse or HostSeedFileRead hands back as the
  // error.
  std::string text;
};

// Throws rather than returns, so parsing at any depth stops at the first fault; being noreturn
// also lets Number end on a Fail with no return statement.
[[noreturn]] void Fail(const std::string& where, const std::string& what) { throw Fault{where + ": " + what}; }

// Refuses a value that is no object and any key not in allowed; it requires no key, so callers
// check the ones they need themselves.
void CheckKeys(const json& obj, const std::string& where, std::initializer_list<const char*> allowed) {
  if (!obj.is_object()) Fail(where, "must be an object");
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (const char* a : allowed) known = known || it.key() == a;
    if (!known) Fail(where, "unknown key \"" + it.key() + "\"");
  }
}

// A JSON number or null is refused here rather than turned into text.
std::string Text(const json& v, const std::string& where) {
  if (!v.is_string()) Fail(where, "must be a text");
  return v.get<std::string>();
}

// A number: a JSON integer, or a text such as "0x3491" or "-1".
int64_t Number(const json& v, const std::string& where) {
  // nlohmann counts unsigned numbers as integers too, so one above INT64_MAX is refused before
  // get<int64_t> would wrap it.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) Fail(where, "is out of range");
  if (v.is_number_integer()) return v.get<int64_t>();
  // true and false count as 1 and 0.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    char* end = nullptr;
    errno = 0;
    // Base 0 takes a sign and a leading "0x" as hex, so "0x3491" gives 13457 and "-1" gives -1; a
    // leading 0 alone reads as octal.
    long long n = strtoll(s.c_str(), &end, 0);
    // The whole text must be the number: "12abc" leaves end on 'a' and falls through to the error,
    // as does an empty text.
    if (!s.empty() && end && *end == 0) {
      // errno is cleared above, so ERANGE here can only come from this strtoll.
      if (errno == ERANGE) Fail(where, "is out of range");
      return n;
    }
  }
  // Floating-point numbers, null, lists and objects end here.
  Fail(where, "must be a whole number (or a text such as \"0x3491\")");
}

// A number that must lie in [low, high]: the field it fills, or what it means
// (a time is never negative), sets the range.
int64_t Ranged(const json& v, const std::string& where, int64_t low, int64_t high) {
  int64_t n = Number(v, where);
  // For example, Int on "0x80000000" gives 2147483648, above INT32_MAX, and is refused with both
  // bounds in the message.
  if (n < low || n > high) {
    Fail(where, std::to_string(n) + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
  }
  return n;
}

// An int of the host's answers.
int Int(const json& v, const std::string& where) { return static_cast<int>(Ranged(v, where, INT32_MIN, INT32_MAX)); }

// The simulated clock counts 32-bit seconds since 1970: no time or time span
// of a scenario reaches beyond it.
const int64_t kMaxSeconds = INT32_MAX;
// 2147483647 seconds times 1000 is 2147483647000 ms, far beyond an int but well within int64_t.
const int64_t kMaxMs = kMaxSeconds * 1000;

// A time in milliseconds: not negative, within the clock's range.
int64_t Ms(const json& v, const std::string& where) { return Ranged(v, where, 0, kMaxMs); }
// A duration in milliseconds held in an int.
int MsInt(const json& v, const std::string& where) { return static_cast<int>(Ranged(v, where, 0, INT32_MAX)); }

// The C library converts local times in the zone TZ names: for the span of a
// conversion the scenario's zone is put there, and the process's own zone is
// put back afterwards (also when the conversion fails), so reading a scenario
// leaves the process's zone as it was. The run sets the scenario's zone for
// its simulated clock itself.
class ZoneScope {
 public:
  // Remembers whether TZ was set and its text, so the destructor can tell an unset TZ from a set
  // one and restore exactly that.
  explicit ZoneScope(const std::string& zone) {
    const char* was = getenv("TZ");
    had_ = was != nullptr;
    if (had_) was_ = was;
    setenv("TZ", zone.c_str(), 1);
    // tzset makes the C library take up the new TZ at once, before mktime and localtime_r use it.
    tzset();
  }
  // Runs also when Fail throws inside LocalTimeText, so a refused start time still restores the
  // process's zone.
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", was_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // A copy would restore the zone a second time when it is destroyed.
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  bool had_ = false;
  std::string was_;
};

// "yyyy-mm-dd hh:mm:ss" as local time of the zone; a date or time that does
// not exist (31 April, 25:00, a time skipped by the change to summer time) is
// refused.
int64_t LocalTimeText(const std::string& t, const std::string& zone, const std::string& where) {
  // Each 'd' in form stands for one digit and every other character must match exactly, so
  // "2027-1-15 08:00:00" already fails on its length.
  const char* form = "dddd-dd-dd dd:dd:dd";
  bool shaped = t.size() == strlen(form);
  for (size_t i = 0; shaped && i < t.size(); ++i) {
    shaped = form[i] == 'd' ? (t[i] >= '0' && t[i] <= '9') : t[i] == form[i];
  }
  if (!shaped) Fail(where, "must be \"yyyy-mm-dd hh:mm:ss\" or seconds since 1970");
  // The fixed shape puts month, day, hour, minute and second at offsets 5, 8, 11, 14 and 17, and
  // atoi stops at the separator that follows each.
  int y = atoi(t.c_str()), mo = atoi(t.c_str() + 5), d = atoi(t.c_str() + 8);
  int h = atoi(t.c_str() + 11), mi = atoi(t.c_str() + 14), se = atoi(t.c_str() + 17);
  // February is given 29 days here; the leap test below refuses 29 February in other years, so
  // 2023-02-29 fails and 2024-02-29 passes.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  bool date_ok = mo >= 1 && mo <= 12 && d >= 1 && d <= kDays[mo - 1] && !(mo == 2 && d == 29 && !leap);
  if (!date_ok || h > 23 || mi > 59 || se > 59) Fail(where, "\"" + t + "\" is no valid date and time");
  std::string outside = "\"" + t + "\" lies outside 1970 to 2038";
  // Checked before mktime, so a year such as 2100 never reaches the conversion.
  if (y < 1970 || y > 2038) Fail(where, outside);
  tm parts{};
  parts.tm_year = y - 1900;
  parts.tm_mon = mo - 1;
  parts.tm_mday = d;
  parts.tm_hour = h;
  parts.tm_min = mi;
  parts.tm_sec = se;
  // -1 lets mktime decide from the zone's rules whether summer time applies at that local time.
  parts.tm_isdst = -1;
  // The scenario's zone is in effect from here to the end of the function, the round-trip check
  // below included.
  ZoneScope in_zone(zone);
  time_t when = mktime(&parts);
  // mktime reports a time it cannot represent as -1.
  if (when == static_cast<time_t>(-1)) Fail(where, outside);  // beyond 32-bit seconds
  tm back{};
  // mktime normalizes a time that does not exist, e.g. 02:30 on a day when clocks jump from 02:00
  // to 03:00 comes back as another hour, so converting back and comparing every part refuses it.
  if (!localtime_r(&when, &back) || back.tm_year != y - 1900 || back.tm_mon != mo - 1 || back.tm_mday != d ||
      back.tm_hour != h || back.tm_min != mi || back.tm_sec != se) {
    Fail(where, "\"" + t + "\" does not exist in the time zone");
  }
  // Years up to 2038 pass the check above, but only times up to 2147483647 seconds, 2038-01-19
  // 03:14:07 UTC, fit the clock; a local time that falls before 1970 in UTC is refused here as
  // well.
  if (when < 0 || when > kMaxSeconds) Fail(where, outside);
  return when;
}

// A section, key or value of the profile: the profile is a line-based text,
// so a line end would start a line of its own (a section or key the scenario
// does not name).
void CheckProfileText(const std::string& text, const std::string& where, const char* what, const char* forbidden) {
  // A NUL byte fails the control-character test first, which matters because strchr would find the
  // terminator of forbidden for it.
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) Fail(where, std::string(what) + " holds a control character");
    // A section name may not hold ']' and a key may not hold '=', so neither ends early when the
    // profile is read back; values pass an empty forbidden list.
    if (strchr(forbidden, c)) Fail(where, std::string(what) + " holds '" + c + "'");
  }
}

// A document file of a request: read whole, and only a regular file of a
// size a request can carry (a device or a FIFO would never end).
const long long kMaxDataBytes = 64ll << 20;

// The same limits serve request data, fax files and seed files.
std::string DataFile(const std::string& file, const std::string& where) {
  struct stat st;
  // stat comes first, so a FIFO or device is refused before a read that could block, and an
  // oversized file before its bytes are loaded.
  if (stat(file.c_str(), &st) != 0) Fail(where, "cannot read " + file + ": " + strerror(errno));
  if (!S_ISREG(st.st_mode)) Fail(where, file + " is not a regular file");
  // 64 << 20 is 67108864 bytes, which also fits the int size that FileReadAll reports.
  if (st.st_size > kMaxDataBytes) {
    Fail(where, file + " is larger than " + std::to_string(kMaxDataBytes >> 20) + " MiB");
  }
  int size = 0;
  char* bytes = FileReadAll(file.c_str(), &size);
  // A read shorter or longer than stat reported, as when the file changes in between, counts as a
  // failure.
  if (!bytes || static_cast<long long>(size) != static_cast<long long>(st.st_size)) {
    // Freed before Fail throws, since the throw would skip the free further down.
    free(bytes);
    Fail(where, "cannot read " + file + " whole");
  }
  std::string data(bytes, static_cast<size_t>(size));
  free(bytes);
  return data;
}

// Texts of the system are Latin-1: the scenario's UTF-8 texts are converted,
// and a character outside Latin-1 is an error.
std::string Latin1(const std::string& utf8, const std::string& where) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      unsigned char d = static_cast<unsigned char>(utf8[++i]);
      out += static_cast<char>(((c & 0x03) << 6) | (d & 0x3F));
    } else {
      // Any other byte of 0x80 or above, such as the E2 that leads "€", is refused, as is a lead
      // byte at the very end of the text.
      Fail(where, "holds a character outside Latin-1");
    }
  }
  return out;
}

// A client address as text: "10.0.0.7", "2001:db8::1" or "fe80::1%4" (with
// the IPv6 scope id after the '%').
NetAddress Address(const json& v, const std::string& where) {
  std::string text = Text(v, where);
  NetAddress a{};
  std::string host = text;
  // Only the part before '%' is the address; the digits after it are the scope id.
  size_t percent = text.find('%');
  if (percent != std::string::npos) {
    host = text.substr(0, percent);
    char* end = nullptr;
    unsigned long scope = strtoul(text.c_str() + percent + 1, &end, 10);
    // Refuses an empty scope, anything after the digits, and a value beyond 32 bits where unsigned
    // long is wider.
    if (percent + 1 == text.size() || *end || scope > 0xFFFFFFFFul) Fail(where, "has no valid scope id after '%'");
    a.scope_id = static_cast<uint32_t>(scope);
  }
  if (percent == std::string::npos && inet_pton(AF_INET, host.c_str(), a.address) == 1) {
    // family 1 is IPv4 and 2 IPv6; 0, left in the zeroed NetAddress, means no address was given.
    a.family = 1;
  } else if (inet_pton(AF_INET6, host.c_str(), a.address) == 1) {
    a.family = 2;
  } else {
    Fail(where, "is no IPv4 or IPv6 address");
  }
  return a;
}

}  // namespace

// Declared in scenario_internal.h; JoinPath leaves texts that begin with it alone, and the run
// replaces it with its output folder.
const char kHostRunVariable[] = "${RUN}";

namespace {

// Makes a relative path count from the scenario's folder: with dir "/s", "db/a.sqlite" becomes
// "/s/db/a.sqlite", while an empty, absolute or "${RUN}"-led path stays as given.
std::string JoinPath(const std::string& dir, const std::string& path) {
  if (path.empty() || path[0] == '/' || dir.empty() ||
      path.compare(0, strlen(kHostRunVariable), kHostRunVariable) == 0) {
    return path;
  }
  return dir + "/" + path;
}

// Besides joining, a folder always ends in '/', e.g. "mods" under "/s" gives "/s/mods/", so the
// run can append a module's file name directly; an empty text stays empty.
std::string Folder(const std::string& dir, const json& v, const std::string& where) {
  std::string f = JoinPath(dir, Text(v, where));
  for (char c : f) {
    if (static_cast<unsigned char>(c) < 0x20) Fail(where, "holds a control character");
  }
  if (!f.empty() && f.back() != '/') f += '/';
  return f;
}

// Turns a "record" or "request" object into fields checked against defs; keys listed in extra are
// skipped so the caller reads them itself.
std::vector<HostScenarioField> Fields(const json& obj, const std::string& where, const FieldDef* defs, size_t count,
                                      std::initializer_list<const char*> extra) {
  if (!obj.is_object()) Fail(where, "must be an object");
  std::vector<HostScenarioField> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool is_extra = false;
    for (const char* e : extra) is_extra = is_extra || it.key() == e;
    if (is_extra) continue;
    const FieldDef* def = nullptr;
    for (size_t i = 0; i < count; ++i) {
      if (it.key() == defs[i].name) def = &defs[i];
    }
    std::string at = where + "." + it.key();
    // The fault is placed at the object, since the key itself is what is wrong.
    if (!def) Fail(where, "unknown field \"" + it.key() + "\"");
    HostScenarioField f;
    f.name = def->name;
    if (def->size) {
      f.is_text = true;
      f.text = Latin1(Text(it.value(), at), at);
      // Measured after the Latin-1 conversion, so "ä" counts as one byte; a member of 16 bytes
      // takes 15 and refuses 16.
      if (static_cast<int>(f.text.size()) >= def->size) {
        Fail(at, "is too long (at most " + std::to_string(def->size - 1) + " bytes)");
      }
    } else if (it.key() == "ip" && it.value().is_string() &&
               it.value().get<std::string>().find('.') != std::string::npos) {
      unsigned a, b, c, d;
      char tail;
      if (sscanf(it.value().get<std::string>().c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 ||
          b > 255 || c > 255 || d > 255) {
        Fail(at, "is no IPv4 address");
      }
      f.number = a | (b << 8) | (c << 16) | (static_cast<int64_t>(d) << 24);  // first octet in the low byte
    } else {
      // A 32-bit field: signed or unsigned ("0xFFFFFFFF").
      f.number = Ranged(it.value(), at, INT32_MIN, UINT32_MAX);
    }
    out.push_back(f);
  }
  return out;
}

// Writes each named field at its offset in the struct at base; fields the scenario does not name
// keep the values already there. Numbers go in as the 4 bytes of a uint32_t, so -1 and
// "0xFFFFFFFF", both accepted by Fields, store the same bits.
void ApplyFields(void* base, const std::vector<HostScenarioField>& fields, const FieldDef* defs, size_t count) {
  for (const HostScenarioField& f : fields) {
    for (size_t i = 0; i < count; ++i) {
      if (f.name != defs[i].name) continue;
      char* p = static_cast<char*>(base) + defs[i].offset;
      if (defs[i].size) {
        StrLCopy(p, f.text.c_str(), defs[i].size);
      } else {
        uint32_t v = static_cast<uint32_t>(f.number);
        memcpy(p, &v, 4);
      }
    }
  }
}

// One scripted answer of the line to a call the module places, a connect or a fax send; fax
// answers allow more keys, and a key left out keeps the value HostLineAnswer starts with.
HostLineAnswer Answer(const json& v, const std::string& where, bool fax) {
  HostLineAnswer a;
  if (fax) {
    CheckKeys(v, where,
              {"result", "line_result", "duration_ms", "bit_rate", "fine_mode", "extra", "pages_sent",
               "remote_station_id", "replace_request"});
  } else {
    CheckKeys(v, where, {"result", "line_result", "connect_cause", "abort_code", "duration_ms"});
  }
  if (v.contains("result")) a.result = Int(v["result"], where + ".result");
  if (v.contains("line_result")) a.line_result = Int(v["line_result"], where + ".line_result");
  if (v.contains("connect_cause")) a.connect_cause = Int(v["connect_cause"], where + ".connect_cause");
  if (v.contains("abort_code")) a.abort_code = Int(v["abort_code"], where + ".abort_code");
  // Duration, bit rate and page count are never negative; the other numbers take any int.
  if (v.contains("duration_ms")) a.duration_ms = MsInt(v["duration_ms"], where + ".duration_ms");
  if (v.contains("bit_rate")) a.bit_rate = MsInt(v["bit_rate"], where + ".bit_rate");
  if (v.contains("fine_mode")) a.fine_mode = Int(v["fine_mode"], where + ".fine_mode");
  if (v.contains("extra")) a.extra = Int(v["extra"], where + ".extra");
  if (v.contains("pages_sent")) a.pages_sent = MsInt(v["pages_sent"], where + ".pages_sent");
  if (v.contains("remote_station_id")) {
    a.remote_station_id = Latin1(Text(v["remote_station_id"], where + ".remote_station_id"), where);
    // Checked against the record member it will fill, leaving a byte for the terminator.
    if (a.remote_station_id.size() >= sizeof(HostRecord::remote_station_id))
      Fail(where, "remote_station_id is too long");
  }
  // Any nonzero number, or true, turns replace_request on.
  if (v.contains("replace_request")) a.replace_request = Number(v["replace_request"], where + ".replace_request") != 0;
  return a;
}

// Each answer's fault names its place in the list, such as "calls[0].line.connects[1]".
std::vector<HostLineAnswer> Answers(const json& v, const std::string& where, bool fax) {
  if (!v.is_array()) Fail(where, "must be a list");
  std::vector<HostLineAnswer> out;
  for (size_t i = 0; i < v.size(); ++i) out.push_back(Answer(v[i], where + "[" + std::to_string(i) + "]", fax));
  return out;
}

HostLine Line(const json& v, const std::string& where) {
  CheckKeys(v, where,
            {"keys_ahead", "keys", "hangup_at_ms", "say_ms", "recordings", "make_calls", "connects", "fax_sends"});
  HostLine line;
  // Only telephone keys are allowed; an empty text passes and adds no key.
  auto keys_ok = [&](const std::string& k, const std::string& at) {
    for (char c : k) {
      if (!((c >= '0' && c <= '9') || c == '*' || c == '#')) Fail(at, "holds a key other than 0-9, * and #");
    }
  };
  if (v.contains("keys_ahead")) {
    line.keys_ahead = Text(v["keys_ahead"], where + ".keys_ahead");
    keys_ok(line.keys_ahead, where + ".keys_ahead");
  }
  if (v.contains("keys")) {
    const json& k = v["keys"];
    if (!k.is_array()) Fail(where + ".keys", "must be a list");
    for (size_t i = 0; i < k.size(); ++i) {
      std::string at = where + ".keys[" + std::to_string(i) + "]";
      CheckKeys(k[i], at, {"at_ms", "key"});
      if (!k[i].contains("at_ms") || !k[i].contains("key")) Fail(at, "needs at_ms and key");
      int64_t t = Ms(k[i]["at_ms"], at + ".at_ms");
      std::string keys = Text(k[i]["key"], at + ".key");
      keys_ok(keys, at + ".key");
      // Each character becomes its own key event at the same time: {"at_ms": 500, "key": "12"}
      // gives '1' and '2', both at 500 ms.
      for (char c : keys) line.keys.push_back({t, c});
    }
  }
  // Ms never yields a negative value, so the negative hangup_at_ms that ParseCall tests for can
  // only mean none was given here.
  if (v.contains("hangup_at_ms")) line.hangup_at_ms = Ms(v["hangup_at_ms"], where + ".hangup_at_ms");
  if (v.contains("say_ms")) line.say_ms_per_prompt = MsInt(v["say_ms"], where + ".say_ms");
  if (v.contains("recordings")) {
    const json& r = v["recordings"];
    if (!r.is_array()) Fail(where + ".recordings", "must be a list");
    for (size_t i = 0; i < r.size(); ++i) {
      std::string at = where + ".recordings[" + std::to_string(i) + "]";
      CheckKeys(r[i], at, {"speech_ms"});
      HostRecording rec;
      if (r[i].contains("speech_ms")) rec.speech_ms = MsInt(r[i]["speech_ms"], at + ".speech_ms");
      line.recordings.push_back(rec);
    }
  }
  if (v.contains("make_calls")) line.make_calls = Answers(v["make_calls"], where + ".make_calls", false);
  if (v.contains("connects")) line.connects = Answers(v["connects"], where + ".connects", false);
  if (v.contains("fax_sends")) line.fax_sends = Answers(v["fax_sends"], where + ".fax_sends", true);
  return line;
}

// A single text is one script; a list gives several, run in their order after any seed files.
void ParseSeed(const json& doc, HostScenario* sc) {
  if (!doc.contains("seed")) return;
  const json& s = doc["seed"];
  if (s.is_string()) {
    sc->seed.push_back(Latin1(s.get<std::string>(), "seed"));
  } else if (s.is_array()) {
    for (size_t i = 0; i < s.size(); ++i) {
      std::string at = "seed[" + std::to_string(i) + "]";
      sc->seed.push_back(Latin1(Text(s[i], at), at));
    }
  } else {
    Fail("seed", "must be a text or a list of texts");
  }
}

// The simulated clock: its start (seconds since 1970, or a local time of its
// zone) and its zone; or "real".
void ParseClock(const json& doc, HostScenario* sc) {
  // Set before "clock" is read, so a missing clock and a clock without "start" both begin here;
  // with "real" the run does not use it.
  sc->start_s = 1800000000;  // 2027-01-15 08:00:00 UTC
  if (doc.contains("clock")) {
    const json& c = doc["clock"];
    if (c.is_string() && c.get<std::string>() == "real") {
      sc->real_clock = true;
    } else {
      CheckKeys(c, "clock", {"start", "zone"});
      // The zone is read before the start, so a start given as text is converted in this zone
      // whatever the key order in the file.
      if (c.contains("zone")) {
        sc->zone = Text(c["zone"], "clock.zone");
        struct stat sb;
        // A zone other than "UTC" must name a file under /usr/share/zoneinfo; ".." is refused so
        // the name cannot reach outside that folder.
        if (sc->zone != "UTC" &&
            (sc->zone.find("..") != std::string::npos || stat(("/usr/share/zoneinfo/" + sc->zone).c_str(), &sb) != 0)) {
          Fail("clock.zone", "unknown time zone \"" + sc->zone + "\"");
        }
      }
      if (c.contains("start")) {
        const json& s = c["start"];
        if (s.is_string()) {
          sc->start_s = LocalTimeText(s.get<std::string>(), sc->zone, "clock.start");
        } else {
          // Seconds must lie within 0 to 2147483647.
          sc->start_s = Ranged(s, "clock.start", 0, kMaxSeconds);
        }
      }
    }
  }
}

// The profile as a list of [section, key, value], folder values made whole.
void ParseProfile(const json& doc, const std::string& dir, HostScenario* sc) {
  if (!doc.contains("profile")) return;
  const json& p = doc["profile"];
  if (!p.is_object()) Fail("profile", "must be an object of sections");
  // Set even for an empty object, so the run still writes a profile, with at least its recording
  // folder.
  sc->has_profile = true;
  for (auto sec = p.begin(); sec != p.end(); ++sec) {
    std::string at = "profile." + sec.key();
    if (!sec.value().is_object()) Fail(at, "must be an object of keys and texts");
    if (sec.key().empty()) Fail(at, "the section name is empty");
    CheckProfileText(sec.key(), at, "the section name", "]");
    for (auto key = sec.value().begin(); key != sec.value().end(); ++key) {
      std::string where = at + "." + key.key();
      if (key.key().empty()) Fail(where, "the key is empty");
      CheckProfileText(key.key(), where, "the key", "=");
      // A key beginning with '[' would read as a section line, and one beginning with ';' as a
      // comment line of the INI text.
      if (key.key()[0] == '[' || key.key()[0] == ';')
        Fail(where, "the key begins with '" + key.key().substr(0, 1) + "'");
      std::string value = Latin1(Text(key.value(), where), where);
      CheckProfileText(value, where, "the value", "");
      // A folder key's value becomes Folder's result: joined to the scenario's folder and ending
      // in '/'.
      if (HostScenarioIsFolderKey(sec.key(), key.key())) value = Folder(dir, key.value(), where);
      // Entries keep the order in which the JSON object yields sections and keys; WriteProfile
      // groups them by section.
      sc->profile.push_back({sec.key(), key.key(), value});
    }
  }
}

// Each entry is a triple; object id and value become Latin-1, the attribute stays as given.
void ParseDirectory(const json& doc, HostScenario* sc) {
  if (doc.contains("directory")) {
    const json& d = doc["directory"];
    if (!d.is_array()) Fail("directory", "must be a list of [object id, attribute, value]");
    for (size_t i = 0; i < d.size(); ++i) {
      std::string at = "directory[" + std::to_string(i) + "]";
      if (!d[i].is_array() || d[i].size() != 3) Fail(at, "must be [object id, attribute, value]");
      HostDirectoryEntry e{Latin1(Text(d[i][0], at), at), Text(d[i][1], at), Latin1(Text(d[i][2], at), at)};
      // The object id must leave a byte for the terminator of a field of kADObjectIdSize bytes.
      if (e.object_id.size() >= static_cast<size_t>(kADObjectIdSize)) Fail(at, "object id is too long");
      sc->directory.push_back(e);
    }
  }
  if (doc.contains("directory_profile")) {
    sc->directory_profile = Int(doc["directory_profile"], "directory_profile");
  }
}

void ParseFax(const json& doc, HostScenario* sc) {
  if (!doc.contains("fax")) return;
  const json& f = doc["fax"];
  CheckKeys(f, "fax", {"mask", "report", "print"});
  if (f.contains("mask"))
    sc->fax.mask = static_cast<int>(Ranged(f["mask"], "fax.mask", -1, 15));  // -1: the mask asked for
  if (f.contains("report")) sc->fax.report = Int(f["report"], "fax.report");
  if (f.contains("print")) sc->fax.print = Int(f["print"], "fax.print");
}

void ParsePrinters(const json& doc, HostScenario* sc) {
  if (!doc.contains("printers")) return;
  const json& p = doc["printers"];
  if (!p.is_array()) Fail("printers", "must be a list of printer names");
  for (size_t i = 0; i < p.size(); ++i) {
    std::string at = "printers[" + std::to_string(i) + "]";
    std::string name = Latin1(Text(p[i], at), at);
    // A name becomes a folder under "<run folder>/printers/", so separators, "." and ".." are
    // refused to keep it one level below.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
      Fail(at, "must be a printer name without '/' or '\\'");
    }
    sc->printers.push_back(name);
  }
}

// Folders the run makes before the first call; each is joined to the scenario's folder and ends in
// '/'.
void ParseFolders(const json& doc, const std::string& dir, HostScenario* sc) {
  if (!doc.contains("folders")) return;
  const json& d = doc["folders"];
  if (!d.is_array()) Fail("folders", "must be a list of folders");
  for (size_t i = 0; i < d.size(); ++i) {
    sc->folders.push_back(Folder(dir, d[i], "folders[" + std::to_string(i) + "]"));
  }
}

// One call: its module, how it runs, its record and request, the line's
// script and a fax to receive.
HostScenarioCall ParseCall(const json& c, const std::string& at, const std::string& dir) {
  CheckKeys(c, at, {"module", "run", "record", "request", "line", "advance_ms", "fax"});
  HostScenarioCall call;
  if (!c.contains("module")) Fail(at, "needs a module");
  call.module = Text(c["module"], at + ".module");
  // Only a module given with a '/' is a path and joined to the scenario's folder; a bare name is
  // left for the run to find in module_folder or as on the command line.
  if (call.module.find('/') != std::string::npos) call.module = JoinPath(dir, call.module);
  // Without "run", StartRequest runs and then Start.
  call.run = c.contains("run") ? Text(c["run"], at + ".run") : "call";
  if (call.run != "call" && call.run != "start" && call.run != "startrequest") {
    Fail(at + ".run", "must be \"call\", \"start\" or \"startrequest\"");
  }
  if (c.contains("record")) {
    call.record = Fields(c["record"], at + ".record", kRecordFields, sizeof kRecordFields / sizeof *kRecordFields, {});
  }
  if (c.contains("request")) {
    const json& r = c["request"];
    call.has_request = true;
    call.request = Fields(r, at + ".request", kRequestFields, sizeof kRequestFields / sizeof *kRequestFields,
                          {"data", "data_file", "data_pages", "ip_address"});
    if (r.contains("ip_address")) call.request_address = Address(r["ip_address"], at + ".request.ip_address");
    // data, data_file and data_pages each set request_data; when several are given, the last of
    // these three checks wins.
    if (r.contains("data")) call.request_data = Latin1(Text(r["data"], at + ".request.data"), at + ".request.data");
    if (r.contains("data_file")) {
      std::string file = JoinPath(dir, Text(r["data_file"], at + ".request.data_file"));
      call.request_data = DataFile(file, at + ".request.data_file");
    }
    if (r.contains("data_pages")) {
      // A fax document of that many pages that the host draws.
      int64_t pages = Number(r["data_pages"], at + ".request.data_pages");
      // The pages are drawn here at reading time, so the call carries the finished document.
      if (pages < 1 || pages > 50) Fail(at + ".request.data_pages", "must be 1 to 50");
      call.request_data = HostFaxDrawPages(static_cast<int>(pages));
    }
  }
  if (c.contains("line")) call.line = Line(c["line"], at + ".line");
  if (c.contains("advance_ms")) call.advance_ms = Ms(c["advance_ms"], at + ".advance_ms");
  if (c.contains("fax")) {
    const json& f = c["fax"];
    CheckKeys(f, at + ".fax", {"file", "pages"});
    // Exactly one of file and pages: with both or neither, contains gives the same answer twice
    // and the call is refused.
    if (f.contains("file") == f.contains("pages")) Fail(at + ".fax", "needs either file or pages");
    call.has_fax = true;
    if (f.contains("file")) {
      std::string file = JoinPath(dir, Text(f["file"], at + ".fax.file"));
      call.fax_document = DataFile(file, at + ".fax.file");
    } else {
      call.fax_pages = static_cast<int>(Ranged(f["pages"], at + ".fax.pages", 1, 100));
    }
  }
  // A fax call lasts until the caller hangs up: the module waits for the
  // end of the reception, which on the simulated clock never comes by itself.
  bool fax_call = call.has_fax;
  // call_kind 3 marks a fax call as well as a fax to receive does.
  for (const HostScenarioField& f : call.record) fax_call = fax_call || (f.name == "call_kind" && f.number == 3);
  // A call run as "startrequest" is exempt, since the run calls only StartRequest for it and
  // Start, which waits, never runs.
  if (fax_call && call.run != "startrequest" && call.line.hangup_at_ms < 0) {
    Fail(at, "is a fax call without line.hangup_at_ms: the call would never end");
  }
  return call;
}

// Sections are read in this fixed order whatever their order in the file; calls come last and must
// be a non-empty list.
void ParseScenario(const json& doc, const std::string& dir, HostScenario* sc) {
  CheckKeys(doc, "scenario",
            {"name", "database", "seed", "clock", "module_folder", "record_folder", "mail_folder", "profile",
             "directory", "directory_profile", "fax", "printers", "folders", "calls"});
  if (doc.contains("name")) sc->name = Text(doc["name"], "name");
  if (doc.contains("database")) sc->database = JoinPath(dir, Text(doc["database"], "database"));
  ParseSeed(doc, sc);
  ParseClock(doc, sc);
  if (doc.contains("module_folder")) sc->module_folder = Folder(dir, doc["module_folder"], "module_folder");
  if (doc.contains("record_folder")) sc->record_folder = Folder(dir, doc["record_folder"], "record_folder");
  if (doc.contains("mail_folder")) sc->mail_folder = Folder(dir, doc["mail_folder"], "mail_folder");
  ParseProfile(doc, dir, sc);
  ParseDirectory(doc, sc);
  ParseFax(doc, sc);
  ParsePrinters(doc, sc);
  ParseFolders(doc, dir, sc);
  if (!doc.contains("calls") || !doc["calls"].is_array() || doc["calls"].empty()) {
    Fail("calls", "a list of at least one call is needed");
  }
  const json& calls = doc["calls"];
  for (size_t i = 0; i < calls.size(); ++i) {
    sc->calls.push_back(ParseCall(calls[i], "calls[" + std::to_string(i) + "]", dir));
  }
}

}  // namespace

// The whole "spool" section counts, while in "tts" and "http" only one key each does.
bool HostScenarioIsFolderKey(const std::string& section, const std::string& key) {
  return section == "spool" || (section == "tts" && key == "pcm_record") || (section == "http" && key == "cgi-bin");
}

// The run applies a call's record fields through this, once before the call and once after a fax
// is received.
void HostScenarioApplyRecord(HostRecord* rec, const std::vector<HostScenarioField>& fields) {
  ApplyFields(rec, fields, kRecordFields, sizeof kRecordFields / sizeof *kRecordFields);
}

void HostScenarioApplyRequest(RequestPacket* packet, const std::vector<HostScenarioField>& fields) {
  ApplyFields(packet, fields, kRequestFields, sizeof kRequestFields / sizeof *kRequestFields);
}

// On any fault *out is left untouched: the scenario is built in a local and moved in only at the
// end.
bool HostScenarioParse(const std::string& text, const std::string& base_dir, HostScenario* out, std::string* error) {
  HostScenario sc;
  json doc;
  try {
    // A syntax fault of the JSON is reported apart from faults of content.
    doc = json::parse(text);
  } catch (const json::exception& e) {
    *error = std::string("not valid JSON: ") + e.what();
    return false;
  }
  try {
    ParseScenario(doc, base_dir, &sc);
  } catch (const Fault& f) {
    *error = f.text;
    return false;
  } catch (const json::exception& e) {
    *error = e.what();
    return false;
  }
  *out = std::move(sc);
  return true;
}

// Uses DataFile's limits, a regular file of at most 64 MiB read whole; the path becomes the
// script's name in seed faults.
bool HostSeedFileRead(const std::string& path, HostSeedScript* out, std::string* error) {
  try {
    out->sql = DataFile(path, "seed file");
  } catch (const Fault& f) {
    *error = f.text;
    return false;
  }
  out->name = path;
  return true;
}

bool HostScenarioLoad(const std::string& path, HostScenario* out, std::string* error) {
  int size = 0;
  char* bytes = FileReadAll(path.c_str(), &size);
  if (!bytes) {
    *error = "cannot read scenario " + path;
    return false;
  }
  std::string text(bytes, static_cast<size_t>(size));
  free(bytes);
  size_t slash = path.find_last_of('/');
  // A path without '/' counts from the current folder.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  char real[PATH_MAX];
  // realpath makes the folder absolute when it can, so relative paths in the scenario still hold
  // if the working folder changes later; on failure dir stays as found.
  if (realpath(dir.c_str(), real)) dir = real;
  if (!HostScenarioParse(text, dir, out, error)) {
    *error = path + ": " + *error;
    return false;
  }
  // path is set only after a successful parse.
  out->path = path;
  return true;
}
