// Outgoing mail: the mail objects of MailCreate, their parts, and the spool.
// Each MailSend writes one RFC 5322 message (MIME) into the mail folder, under
// a temporary name that is renamed into place when the file is complete.
//
// Texts are Latin-1 and declared charset=ISO-8859-1. Header values that are
// not plain printable ASCII are written as RFC 2047 encoded words, so a line
// break inside a subject cannot start a header of its own; an address or a
// content type with a line break in it is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "host/host_internal.h"
#include "platform/win_file.h"

struct HostMailPart {
  int id = 0;
  int parent = 0;
  std::string type;
  std::string data;  // text, or the path of a file
  bool has_data = false;
  int kind = 0;
};

struct HostMailObject {
  MailObject head;  // first: the modules read and write its second and third word
  std::string from;
  std::string to;
  std::string subject;
  std::vector<HostMailPart> parts;
};

static_assert(offsetof(HostMailObject, head) == 0);

namespace {

bool HasLineBreakOrControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool IsPlainHeaderText(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// RFC 2047 Q encoding in words of at most 75 characters, folded.
std::string EncodeHeaderText(const std::string& s) {
  if (IsPlainHeaderText(s) && s.size() < 900) return s;
  const char* prefix = "=?ISO-8859-1?Q?";
  std::string out, word;
  auto flush = [&]() {
    if (word.empty()) return;
    if (!out.empty()) out += "\r\n ";
    out += prefix + word + "?=";
    word.clear();
  };
  for (unsigned char c : s) {
    char piece[4];
    if (isalnum(c) || strchr("!*+-/", c)) {
      piece[0] = static_cast<char>(c);
      piece[1] = 0;
    } else if (c == ' ') {
      strcpy(piece, "_");
    } else {
      snprintf(piece, sizeof piece, "=%02X", c);
    }
    if (word.size() + strlen(piece) > 75 - 17) flush();
    word += piece;
  }
  flush();
  return out;
}

// One address as a header gives it: a display name with Latin-1 letters
// ("Eva M\xFCller <eva@example.org>") becomes an encoded word; the address
// itself stays as it is.
std::string HeaderAddress(const std::string& entry) {
  size_t lt = entry.rfind('<');
  if (lt == std::string::npos || lt == 0 || IsPlainHeaderText(entry)) return entry;
  std::string name = entry.substr(0, lt);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return EncodeHeaderText(name) + " " + entry.substr(lt);
}

// Address lists from the modules may be separated by ';' or ','.
std::string AddressList(const std::string& s) {
  std::string out, entry;
  bool quoted = false, angle = false;
  auto flush = [&]() {
    size_t a = entry.find_first_not_of(' ');
    size_t e = entry.find_last_not_of(' ');
    if (a != std::string::npos) out += (out.empty() ? "" : ", ") + HeaderAddress(entry.substr(a, e - a + 1));
    entry.clear();
  };
  for (char c : s) {
    if (c == '"' && !angle) quoted = !quoted;
    if (c == '<' && !quoted) angle = true;
    if (c == '>' && !quoted) angle = false;
    if ((c == ';' || c == ',') && !quoted && !angle) {
      flush();
    } else {
      entry += c;
    }
  }
  flush();
  return out;
}

std::string QuotedPrintable(const std::string& text) {
  std::string out;
  std::string line;
  auto emit = [&](const std::string& piece) {
    if (line.size() + piece.size() > 75) {
      out += line + "=\r\n";
      line.clear();
    }
    line += piece;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      // Blanks at the end of a line are encoded so they survive transport.
      if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        char last = line.back();
        line.pop_back();
        char enc[4];
        snprintf(enc, sizeof enc, "=%02X", static_cast<unsigned char>(last));
        emit(enc);
      }
      out += line + "\r\n";
      line.clear();
      continue;
    }
    if ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t') {
      emit(std::string(1, static_cast<char>(c)));
    } else {
      char enc[4];
      snprintf(enc, sizeof enc, "=%02X", c);
      emit(enc);
    }
  }
  if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
    char last = line.back();
    line.pop_back();
    char enc[4];
    snprintf(enc, sizeof enc, "=%02X", static_cast<unsigned char>(last));
    emit(enc);
  }
  out += line;
  return out;
}

std::string Base64(const std::string& data) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t col = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) n |= static_cast<unsigned char>(data[i + 2]);
    char q[4] = {abc[(n >> 18) & 63], abc[(n >> 12) & 63], i + 1 < data.size() ? abc[(n >> 6) & 63] : '=',
                 i + 2 < data.size() ? abc[n & 63] : '='};
    out.append(q, 4);
    col += 4;
    if (col >= 76) {
      out += "\r\n";
      col = 0;
    }
  }
  if (col) out += "\r\n";
  return out;
}

bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file name parameter: plain when it is simple ASCII, else RFC 2231.
std::string FileNameParam(const std::string& name) {
  bool plain = true;
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') plain = false;
  }
  if (plain) return "filename=\"" + name + "\"";
  std::string out = "filename*=ISO-8859-1''";
  for (unsigned char c : name) {
    if (isalnum(c) || strchr("!#$&+-.^_`|~", c)) {
      out += static_cast<char>(c);
    } else {
      char enc[4];
      snprintf(enc, sizeof enc, "%%%02X", c);
      out += enc;
    }
  }
  return out;
}

// The file name as the Content-ID that the HTML's "cid:" names: characters
// that cannot stand in a header line are percent-encoded.
std::string ContentId(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>') {
      char enc[4];
      snprintf(enc, sizeof enc, "%%%02X", c);
      out += enc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct Builder {
  const HostMailObject* mail;
  int boundary_counter = 0;
  std::string stamp;
  std::string error;
};

bool WritePart(Builder* b, const HostMailPart& part, std::string* out);

bool IsContainer(const HostMailPart& p) { return p.kind == kMailPartText && !p.has_data; }

// A container that no part names as its parent. The modules add one at the
// top level to say what kind of multipart the message itself is, and put the
// message's parts beside it; it is never written as a part of its own.
bool IsEmptyContainer(const HostMailObject* m, const HostMailPart& p) {
  if (!IsContainer(p)) return false;
  for (const HostMailPart& q : m->parts) {
    if (q.parent == p.id) return false;
  }
  return true;
}

// The content type of a file part that names none, by its extension.
std::string TypeOfFile(const std::string& path) {
  static const struct {
    const char* ext;
    const char* type;
  } kTypes[] = {{".pdf", "application/pdf"}, {".tif", "image/tiff"}, {".tiff", "image/tiff"}, {".png", "image/png"},
                {".jpg", "image/jpeg"},      {".gif", "image/gif"},  {".wav", "audio/wav"},   {".mp3", "audio/mpeg"},
                {".txt", "text/plain"},      {".htm", "text/html"},  {".html", "text/html"}};
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of("/\\");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (const auto& t : kTypes) {
      if (ext == t.ext) return t.type;
    }
  }
  return "application/octet-stream";
}

// The children of a container (parent id; 0 = the top level) as a multipart body.
bool WriteMultipart(Builder* b, int parent, const std::string& type, std::string* out) {
  std::string boundary = "=_vaun_" + b->stamp + "_" + std::to_string(++b->boundary_counter);
  *out += "Content-Type: " + type + ";\r\n boundary=\"" + boundary + "\"\r\n\r\n";
  *out += "This is a multi-part message in MIME format.\r\n";
  for (const HostMailPart& p : b->mail->parts) {
    if (p.parent != parent || IsEmptyContainer(b->mail, p)) continue;
    *out += "\r\n--" + boundary + "\r\n";
    if (!WritePart(b, p, out)) return false;
  }
  *out += "\r\n--" + boundary + "--\r\n";
  return true;
}

bool WritePart(Builder* b, const HostMailPart& part, std::string* out) {
  std::string type = !part.type.empty() ? part.type : part.kind == kMailPartText ? "text/plain" : TypeOfFile(part.data);
  if (IsContainer(part)) {
    return WriteMultipart(b, part.id, type.find('/') == std::string::npos ? "multipart/mixed" : type, out);
  }
  if (part.kind == 0) {
    if (type.find("charset") == std::string::npos && type.compare(0, 5, "text/") == 0) type += "; charset=ISO-8859-1";
    *out += "Content-Type: " + type + "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    *out += QuotedPrintable(part.data);
    return true;
  }
  std::string bytes;
  if (!ReadFile(part.data, &bytes)) {
    b->error = "cannot read " + part.data;
    return false;
  }
  std::string name = BaseName(part.data);
  *out += "Content-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n";
  if (part.kind == kMailPartInlineImage) {
    *out += "Content-Disposition: inline; " + FileNameParam(name) + "\r\n";
    *out += "Content-ID: <" + ContentId(name) + ">\r\n";
  } else {
    *out += "Content-Disposition: attachment; " + FileNameParam(name) + "\r\n";
  }
  *out += "\r\n" + Base64(bytes);
  return true;
}

std::string DateHeader(int64_t now) {
  time_t t = static_cast<time_t>(now);
  tm parts{};
  localtime_r(&t, &parts);
  char buf[64];
  long off = parts.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[parts.tm_wday], parts.tm_mday,
           months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec, sign, off / 60,
           off % 60);
  return buf;
}

HostMailObject* FindMail(Host* host, void* mail) {
  for (HostMailObject* m : host->state->mail_objects) {
    if (m == mail) return m;
  }
  return nullptr;
}

// Builds and spools one message. Returns the spool path, or "" with an error.
std::string Spool(Host* host, HostMailObject* m, const std::string& to, std::string* error) {
  if (HasLineBreakOrControl(to) || HasLineBreakOrControl(m->from)) {
    *error = "refused: an address holds a line break or control character";
    return "";
  }
  HostState* st = host->state;
  int number = ++st->mail_counter;
  int64_t now = PlatformTimeNow();
  Builder b;
  b.mail = m;
  b.stamp = std::to_string(now) + "_" + std::to_string(number);
  std::string msg;
  msg += "From: " + (m->from.empty() ? std::string("dialoghost@localhost") : AddressList(m->from)) + "\r\n";
  msg += "To: " + AddressList(to) + "\r\n";
  msg += "Subject: " + EncodeHeaderText(m->head.subject ? m->head.subject : "") + "\r\n";
  msg += "Date: " + DateHeader(now) + "\r\n";
  msg += "Message-ID: <" + b.stamp + "." + std::to_string(getpid()) + "@dialoghost>\r\n";
  msg += "MIME-Version: 1.0\r\n";
  size_t top = 0;
  const HostMailPart* only = nullptr;
  const HostMailPart* root = nullptr;  // an empty top-level container: the message's own type
  for (const HostMailPart& p : m->parts) {
    if (p.parent != 0) continue;
    if (IsEmptyContainer(m, p)) {
      if (!root) root = &p;
    } else {
      ++top;
      only = &p;
    }
  }
  bool ok;
  if (top == 0) {
    msg += "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    ok = true;
  } else if (root) {
    ok = WriteMultipart(&b, 0, root->type.find('/') == std::string::npos ? "multipart/mixed" : root->type, &msg);
  } else if (top == 1) {
    ok = WritePart(&b, *only, &msg);
  } else {
    ok = WriteMultipart(&b, 0, "multipart/mixed", &msg);
  }
  if (!ok) {
    *error = b.error;
    return "";
  }
  std::string folder = HostEnsureFolder(&host->mail_folder, "mail");
  char name[64];
  snprintf(name, sizeof name, "%lld_%04d_%d.eml", static_cast<long long>(now), number, static_cast<int>(getpid()));
  std::string path = folder + name;
  // Written without the helpers' own log line: the one line of a mail not
  // sent is SlotMailSend's, with the system's reason.
  PlatformReplacement r;
  bool written = PlatformReplaceOpen(&r, path.c_str(), 0600, 0) != 0;
  if (written && !PlatformReplaceWrite(&r, msg.data(), msg.size())) {
    DWORD code = GetLastError();
    PlatformReplaceAbort(&r);
    SetLastError(code);
    written = false;
  }
  if (!written || !PlatformReplaceCommit(&r)) {
    char reason[256];
    DWORD code = GetLastError();
    // The reason before the path, which may be long enough to be cut.
    *error = "(" + std::to_string(code) + " " + SysErrorText(code, reason, sizeof reason) + ") cannot write " + path;
    return "";
  }
  return path;
}

void* SlotMailCreate(const char* from, const char* to, const char* subject) {
  Host* host = HostCurrent();
  HostMailObject* m = new HostMailObject;
  m->from = from ? from : "";
  m->to = to ? to : "";
  m->subject = subject ? subject : "";
  m->head.host_word = 0x4D41494C;  // "MAIL"
  m->head.to = to ? m->to.c_str() : nullptr;
  m->head.subject = m->subject.c_str();
  {
    std::lock_guard<std::recursive_mutex> lock(host->state->mu);
    host->state->mail_objects.push_back(m);
  }
  HostTrace("MailCreate(" + HostQuote(from) + ", " + HostQuote(to) + ", " + HostQuote(subject) + ") = mail");
  return m;
}

int SlotMailAddPart(void* mail, int parent, const char* type, const char* data, int kind) {
  Host* host = HostCurrent();
  std::lock_guard<std::recursive_mutex> lock(host->state->mu);
  std::string line = HostFormat("MailAddPart(mail, %d, ", parent) + HostQuote(type) + ", " + HostQuote(data) +
                     HostFormat(", %d) = ", kind);
  HostMailObject* m = FindMail(host, mail);
  const char* why = nullptr;
  if (!m) {
    why = "unknown mail object";
  } else if (kind != kMailPartText && kind != kMailPartFile && kind != kMailPartInlineImage) {
    why = "unknown part kind";
  } else if (kind != kMailPartText && !data) {
    why = "no file named";
  } else if (type && HasLineBreakOrControl(type)) {
    why = "content type holds a line break or control character";
  } else if (parent != 0) {
    bool container = false;
    for (const HostMailPart& p : m->parts) {
      if (p.id == parent && p.kind == kMailPartText && !p.has_data) container = true;
    }
    if (!container) why = "parent is no container part";
  }
  if (why) {
    HostTrace(line + "0  -- " + why);
    return 0;
  }
  HostMailPart p;
  p.id = static_cast<int>(m->parts.size()) + 1;
  p.parent = parent;
  p.type = type ? type : "";
  p.has_data = data != nullptr;
  p.data = data ? data : "";
  p.kind = kind;
  m->parts.push_back(p);
  HostTrace(line + std::to_string(p.id));
  return p.id;
}

int SlotMailSend(void* mail, int r1, int r2) {
  Host* host = HostCurrent();
  std::lock_guard<std::recursive_mutex> lock(host->state->mu);
  std::string line = HostFormat("MailSend(mail, %d, %d) = ", r1, r2);
  HostMailObject* m = FindMail(host, mail);
  if (!m) {
    HostTrace(line + "0  -- unknown mail object");
    LogError("mail", nullptr, "mail not sent: unknown mail object");
    return 0;
  }
  // The recipient is whatever the object's second word names now.
  if (!m->head.to || !*m->head.to) {
    HostTrace(line + "0  -- no recipient");
    LogError("mail", nullptr, "mail not sent: no recipient");
    return 0;
  }
  std::string to = m->head.to;
  std::string error;
  std::string path = Spool(host, m, to, &error);
  if (path.empty()) {
    HostTrace(line + "0  -- to " + HostQuote(to.c_str()) + ": " + error);
    LogError("mail", to.c_str(), "mail \"%s\" not sent: %s", m->head.subject ? m->head.subject : "", error.c_str());
    return 0;
  }
  HostMail sent;
  sent.path = path;
  sent.to = to;
  sent.subject = m->head.subject ? m->head.subject : "";
  host->mails.push_back(sent);
  HostTrace(line + "1  -- to " + HostQuote(to.c_str()) + ", spooled " + path);
  return 1;
}

int SlotMailFree(void* mail) {
  Host* host = HostCurrent();
  std::lock_guard<std::recursive_mutex> lock(host->state->mu);
  std::vector<HostMailObject*>& list = host->state->mail_objects;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == mail) {
      delete list[i];
      list.erase(list.begin() + static_cast<long>(i));
      HostTrace("MailFree(mail)");
      return 0;
    }
  }
  HostTrace("MailFree(mail)  -- unknown mail object");
  return 0;
}

}  // namespace

void HostMailSlots(HostRecord* rec) {
  rec->MailCreate = SlotMailCreate;
  rec->MailAddPart = SlotMailAddPart;
  rec->MailSend = SlotMailSend;
  rec->MailFree = SlotMailFree;
}

void HostMailFreeAll(Host* host) {
  std::lock_guard<std::recursive_mutex> lock(host->state->mu);
  for (HostMailObject* m : host->state->mail_objects) delete m;
  host->state->mail_objects.clear();
}
