// Mails read by an independent witness, Python's email parser: each spooled
// mail of a folder as one line, its attachments saved beside it for other
// tools (tiffinfo, pdfinfo) to read.
#pragma once
#include <string>
#include <vector>

#include "testsupport/run_command.h"
#include "testsupport/shell_files.h"

// One line per "*.eml" file in the folder, sorted by file name:
// "<file name>|<To>|<Subject>|<attachment>,<attachment>...". Each attachment
// is saved as "<folder><file name>.<attachment name>". A mail the parser
// cannot read makes a line "<file name>|unreadable: <reason>".
inline std::vector<std::string> ParsedMails(const std::string& folder) {
  static const char kReader[] = R"PY(
import sys, os, email
from email import policy
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    if not name.endswith('.eml'):
        continue
    try:
        with open(os.path.join(folder, name), 'rb') as f:
            msg = email.message_from_binary_file(f, policy=policy.default)
        files = []
        for part in msg.walk():
            if part.is_multipart() or not part.get_filename():
                continue
            files.append(part.get_filename())
            with open(os.path.join(folder, name + '.' + part.get_filename()), 'wb') as out:
                out.write(part.get_payload(decode=True))
        print('%s|%s|%s|%s' % (name, msg['To'], msg['Subject'], ','.join(files)))
    except Exception as e:
        print('%s|unreadable: %s' % (name, e))
)PY";
  std::string script = folder + ".mailparse.py";
  WriteText(script, kReader);
  return OutputLines(RunCommand("python3 " + Quote(script) + " " + Quote(folder) + " 2>&1"));
}
