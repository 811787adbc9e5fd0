// The transcript as dialoghost writes it: the system's texts are
// Windows-1252 bytes, the transcript is UTF-8. Every line goes through the
// one stream below, so the conversion happens in one place and nowhere else.
#include <cstdio>
#include <string>
#include <vector>

#include "core/strutil.h"
#include "host/host.h"

std::string HostUtf8(const std::string& text) {
  std::string out;
  std::vector<char> buf;
  // ConvertCodePage reads up to a terminator: a zero byte in the text is
  // passed on as it is, and the parts around it converted one by one.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(at, end - at);
    if (!part.empty()) {
      buf.resize(part.size() * 3 + 1);  // a Windows-1252 byte is at most three UTF-8 bytes
      ConvertCodePage(65001, buf.data(), static_cast<int>(buf.size()), 1252, part.c_str());
      out += buf.data();
    }
    if (end < text.size()) out += '\0';
    at = end + 1;
  }
  return out;
}

namespace {

ssize_t WriteUtf8(void* cookie, const char* data, size_t size) {
  std::string text = HostUtf8(std::string(data, size));
  if (fwrite(text.data(), 1, text.size(), static_cast<FILE*>(cookie)) != text.size()) return -1;
  return static_cast<ssize_t>(size);
}

int CloseUtf8(void* cookie) { return fflush(static_cast<FILE*>(cookie)) == 0 ? 0 : EOF; }

}  // namespace

FILE* HostUtf8Open(FILE* to) {
  cookie_io_functions_t io = {nullptr, WriteUtf8, nullptr, CloseUtf8};
  return fopencookie(to, "w", io);
}
