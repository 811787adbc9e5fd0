// Mails read by an independent witness, Python's email parser. One reader
// for every test: the parser's view of a spooled mail (headers, defects and
// each part with its decoded bytes) comes back as a record the test asks.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/run_command.h"
#include "testsupport/scratch.h"
#include "testsupport/shell_files.h"

namespace testsupport {

// One part of a mail, in the order the parser walks them (containers too).
// Texts are Latin-1 bytes, as the system writes them; a character beyond
// Latin-1 stands as Python's \uXXXX escape. A missing value is empty.
struct MailPart {
  std::string type;         // "text/plain", "multipart/mixed", ...
  bool container = false;   // a multipart part: it holds parts, no bytes
  std::string disposition;  // "inline", "attachment"
  std::string filename;
  std::string content_id;  // with its angle brackets
  std::string charset;     // as the parser names it: "iso-8859-1"
  std::string data;        // the decoded bytes
  std::string md5;         // of data, in hex
  std::string text;        // of a text part: data decoded from its charset
};

struct ParsedMail {
  std::string error;                 // why the parser could not read the mail; empty when it could
  int defects = 0;                   // the defects the parser found in the message itself
  std::vector<std::string> headers;  // the header names, in order
  std::string to, from, subject;     // decoded
  std::vector<MailPart> parts;

  // The leaf parts that are no text, one line each: "<file name> <md5>".
  std::vector<std::string> Attachments() const {
    std::vector<std::string> lines;
    for (const MailPart& p : parts)
      if (!p.container && p.type.rfind("text/", 0) != 0) lines.push_back(p.filename + " " + p.md5);
    return lines;
  }
  // The first leaf part of the content type; nullptr when there is none.
  const MailPart* First(const std::string& type) const {
    for (const MailPart& p : parts)
      if (!p.container && p.type == type) return &p;
    return nullptr;
  }
  // How many leaf parts carry the file name.
  int Files(const std::string& filename) const {
    int n = 0;
    for (const MailPart& p : parts) n += !p.container && p.filename == filename;
    return n;
  }
};

// A decoded text in ASCII, for messages and line-wise comparisons: Latin-1
// bytes as \xNN (lower case), line breaks as \r and \n.
inline std::string Escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x80) out += static_cast<char>(c);
    else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// The value, or "None" (as Python prints it) for a value the mail lacks.
inline std::string OrNone(const std::string& value) { return value.empty() ? "None" : value; }

namespace mailparse_detail {

inline std::string Unhex(const std::string& hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
  return bytes;
}

// Prints the parser's view one value a line, "<key> <hex of the value>".
inline const std::string& ReaderScript() {
  static const std::string path = [] {
    std::string p = ScratchDir("mailparse") + "/read.py";
    WriteText(p, R"PY(
import sys, email, hashlib
from email import policy
def put(key, value):
    if value is None:
        return
    if isinstance(value, str):
        value = value.encode('latin-1', 'backslashreplace')
    print(key, value.hex())
try:
    with open(sys.argv[1], 'rb') as f:
        msg = email.message_from_binary_file(f, policy=policy.default)
    put('defects', str(len(msg.defects)))
    for name in msg.keys():
        put('header', name)
    for name in ('To', 'From', 'Subject'):
        if msg[name] is not None:
            put(name.lower(), str(msg[name]))
    for part in msg.walk():
        put('part', part.get_content_type())
        if part.is_multipart():
            put('container', '1')
            continue
        put('disposition', part.get_content_disposition())
        put('filename', part.get_filename())
        put('cid', part['Content-ID'])
        put('charset', part.get_content_charset())
        data = part.get_payload(decode=True)
        put('data', data)
        put('md5', hashlib.md5(data).hexdigest())
        if part.get_content_maintype() == 'text':
            put('text', data.decode(part.get_content_charset() or 'latin-1', 'backslashreplace'))
except Exception as e:
    put('error', str(e) or type(e).__name__)
)PY");
    return p;
  }();
  return path;
}

}  // namespace mailparse_detail

// The mail in the file as Python's email parser reads it.
inline ParsedMail ReadMail(const std::string& path) {
  ParsedMail mail;
  int status = -1;
  std::string out =
      RunCommand("python3 " + Quote(mailparse_detail::ReaderScript()) + " " + Quote(path) + " 2>&1", &status);
  if (status != 0) {
    mail.error = "the parser failed: " + out;
    return mail;
  }
  for (const std::string& line : OutputLines(out)) {
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : mailparse_detail::Unhex(line.substr(space + 1));
    MailPart* part = mail.parts.empty() ? nullptr : &mail.parts.back();
    if (key == "error") mail.error = value;
    else if (key == "defects") mail.defects = std::stoi(value);
    else if (key == "header") mail.headers.push_back(value);
    else if (key == "to") mail.to = value;
    else if (key == "from") mail.from = value;
    else if (key == "subject") mail.subject = value;
    else if (key == "part") {
      mail.parts.emplace_back();
      mail.parts.back().type = value;
    } else if (!part) mail.error = "a part's value before any part: " + line;
    else if (key == "container") part->container = true;
    else if (key == "disposition") part->disposition = value;
    else if (key == "filename") part->filename = value;
    else if (key == "cid") part->content_id = value;
    else if (key == "charset") part->charset = value;
    else if (key == "data") part->data = value;
    else if (key == "md5") part->md5 = value;
    else if (key == "text") part->text = value;
    else mail.error = "unknown line of the reader: " + line;
  }
  return mail;
}

// One line per "*.eml" file in the folder, sorted by file name:
// "<file name>|<To>|<Subject>|<attachment>,<attachment>...". Each attachment
// is saved as "<folder><file name>.<attachment name>". A mail the parser
// cannot read makes a line "<file name>|unreadable: <reason>".
inline std::vector<std::string> ParsedMails(const std::string& folder) {
  std::vector<std::string> lines;
  for (const std::string& name : OutputLines(RunCommand("ls -A " + Quote(folder) + " 2>/dev/null | LC_ALL=C sort"))) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".eml") continue;
    ParsedMail mail = ReadMail(folder + "/" + name);
    if (!mail.error.empty()) {
      lines.push_back(name + "|unreadable: " + mail.error);
      continue;
    }
    std::string files;
    for (const MailPart& p : mail.parts) {
      if (p.container || p.filename.empty()) continue;
      files += (files.empty() ? "" : ",") + p.filename;
      WriteText(folder + name + "." + p.filename, p.data);
    }
    lines.push_back(name + "|" + mail.to + "|" + mail.subject + "|" + files);
  }
  return lines;
}

}  // namespace testsupport
