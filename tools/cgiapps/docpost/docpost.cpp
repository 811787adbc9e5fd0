// docpost: the web front end starts it once per uploaded document. The fax
// service renders the upload into a fax TIFF under a name of this request's
// own; docpost waits for that file, turns it into a black-and-white fax
// document and writes it as SFF, PDF, TIFF and PNG beside `dest`. A job that
// fails is answered as soon as it fails; one that outlasts the time limit
// ([faxservice] timeout, the renderer's own) is ended before the answer, so
// nothing of it reaches `dest` later.
//
//   environment  query_string  the request's query, returned in the redirect
//                redir         where to redirect after success (a URL, an
//                              absolute path or a relative reference);
//                              empty: the success page
//                file          the uploaded document
//                dest          where the fax service leaves the TIFF, and the
//                              base path of the four outputs
//   answer       a CGI reply on standard output: a redirect (302) carrying
//                "&pages=N", the success page (200) or the error page (500);
//                lines end in CR LF, texts are Windows-1252; exit code 0.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cmdline.h"
#include "core/files.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "imaging/fax.h"
#include "platform/win32.h"
#include "platform/win_fax.h"
#include "tools/cgiapps/cgicommon.h"

namespace {

const ProgramText kText = {"docpost", "(environment: file=UPLOAD dest=PATH [query_string=QUERY] [redir=URL])",
                           "Turns an uploaded document into a black-and-white fax document through the\n"
                           "local fax service, written as SFF, PDF, TIFF and PNG beside dest. The web\n"
                           "server starts it once per upload (CGI); standard input is read and dropped.\n"
                           "\n"
                           "  file           the uploaded document\n"
                           "  dest           where the fax service leaves the TIFF; the base of the outputs\n"
                           "  query_string   the request's query, returned in the redirect\n"
                           "  redir          where to redirect after success; empty: the success page\n"
                           "\n"
                           "The answer is a CGI reply on standard output: a redirect (302) carrying\n"
                           "\"&pages=N\", the success page (200) or the error page (500). The exit code is 0.\n"
                           "Arguments are not used; --help and --version only as the first one.\n"};

const int kDefaultWaitSeconds = 60;  // [faxservice] timeout, shared with the renderer
const int kFreshSeconds = 2;

// Writes the lines with CR LF line ends and flushes.
void Reply(const char* const* lines, int count) {
  for (int i = 0; i < count; i++) {
    const char* text = lines[i];
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '\n') n--;
    fwrite(text, 1, n, stdout);
    fputs("\r\n", stdout);
  }
  fflush(stdout);
}

// The uploaded document, named in the log (empty until it is known).
const char* g_document = "";

// The refusal's page for the client. The refusal is logged in one line with
// the page's message, unless logged is set: then the part that failed below
// (the conversion, the writer) has said so already, with its reason.
void WriteErrorPage(const char* message, bool logged = false) {
  if (!logged) LogError("docpost", g_document, "upload refused: %s", message);
  char heading[512];
  snprintf(heading, sizeof heading, "<h4>%s</h4>", message);
  const char* lines[] = {"status: 500 Internal Server Error",
                         "content-type: text/html",
                         "",
                         "<center>",
                         heading,
                         "<a href='javascript:history.back();'>Zur\xFC"
                         "ck</a>",
                         "</center>"};
  Reply(lines, 7);
}

void WriteSuccessPage() {
  const char* lines[] = {"status: 200 OK",
                         "content-type: text/html",
                         "",
                         "<center>",
                         "<h4>Upload erfolgreich</h4>",
                         "<a href='javascript:history.back();'>Zur\xFC"
                         "ck</a>",
                         "</center>"};
  Reply(lines, 7);
}

void WriteRedirect(const char* redir, const char* query) {
  char location[600];
  snprintf(location, sizeof location, "location: %s?%s", redir, query);
  const char* lines[] = {"status: 302 Found", location, ""};
  Reply(lines, 3);
}

// Reads a CGI variable into a buffer of 260 characters. 1 with the value;
// 0 when it is unset or empty; -1 when it does not fit.
int ReadParameter(const char* name, char* out, DWORD size) {
  DWORD n = GetEnvironmentVariableA(name, out, size);
  if (n >= size) {
    out[0] = 0;
    return -1;
  }
  return n > 0 ? 1 : 0;
}

int HasControlCharacters(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
    if (*p < 0x20 || *p == 0x7F) return 1;
  return 0;
}

// A redirect goes to a URL ("scheme://..."), an absolute path or a relative
// reference. Refused: blanks anywhere (a web server trims the header value,
// so " //host" would turn into a host's name; an address holds none), another
// scheme (javascript:), and a path that begins with two slashes or
// backslashes in any mix, which browsers read as the name of another host.
int IsRedirectTarget(const char* redir) {
  if (strpbrk(redir, " \t")) return 0;
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (slash(redir[0]) && slash(redir[1])) return 0;
  const char* p = redir;
  while (isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.') p++;
  bool has_scheme = *p == ':' && p > redir && isalpha(static_cast<unsigned char>(redir[0]));
  return !has_scheme || strncmp(p, "://", 3) == 0;
}

// The rendered TIFF is there when it exists, nobody holds it open, and it was
// written at the start of the wait or later (file times are local time).
int FreshTiffAt(const char* dest, TimeValue start_local) {
  if (!FileExists(dest)) return 0;
  HANDLE h = CreateFileA(dest, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(h);
  return FileGetTime(dest) >= start_local - kFreshSeconds;
}

// The fax service steps of one request: the connection and the job when
// the job was accepted (1), else 0 after writing the error page.
int SendToFaxService(const char* recipient, const char* document, HANDLE* connection, DWORD* job_id) {
  HANDLE fax = nullptr;
  if (!FaxConnectFaxServerA(nullptr, &fax)) {
    WriteErrorPage("Verbindung zu Faxdienst fehlgeschlagen");
    return 0;
  }
  FAX_JOB_PARAMA* job = nullptr;
  FAX_COVERPAGE_INFOA* cover = nullptr;
  int ok = 0;
  if (!FaxCompleteJobParamsA(&job, &cover)) {
    WriteErrorPage("Faxparameterabfrage fehlgeschlagen");
  } else {
    job->RecipientNumber = recipient;
    job->ScheduleAction = JSA_NOW;
    if (FaxSendDocumentA(fax, document, job, nullptr, job_id)) {
      ok = 1;
    } else if (GetLastError() == ERROR_INVALID_DATA) {
      WriteErrorPage(
          "Faxumwandlung fehlgeschlagen: F\xFCr den angegebenen Dokumententyp ist kein geeignetes "
          "Programm installiert");
    } else if (GetLastError() == ERROR_BUSY) {
      // Every job place is taken: the client may try again shortly.
      WriteErrorPage("Faxumwandlung fehlgeschlagen: Faxdienst ausgelastet");
    } else {
      WriteErrorPage("Faxumwandlung fehlgeschlagen");
    }
  }
  if (job) FaxFreeBuffer(job);
  if (cover) FaxFreeBuffer(cover);
  if (ok) {
    *connection = fax;
  } else {
    FaxClose(fax);
  }
  return ok;
}

// 1 when the job has failed (it ended without delivering).
int JobFailed(HANDLE fax, DWORD job_id) {
  FAX_JOB_ENTRYA* entry = nullptr;
  if (!FaxGetJobA(fax, job_id, &entry)) return 0;  // delivered: no longer queued
  int failed = entry->QueueStatus == JS_FAILED;
  FaxFreeBuffer(entry);
  return failed;
}

// A folder of this request's own in the temporary folder, where the fax
// service delivers the TIFF; removed with what it holds at the end.
struct RenderFolder {
  char path[MAX_PATH] = "";
  char tiff[MAX_PATH + 16] = "";
  int Create() {
    if (!FileCreateTempFolder(path, sizeof path, nullptr, "docpost-")) return 0;
    snprintf(tiff, sizeof tiff, "%sfax.tif", path);
    return 1;
  }
  ~RenderFolder() {
    if (path[0]) FileRemoveFolder(path);
  }
};

// The four outputs beside dest, in the order their bits are named.
const struct {
  int bit;
  const char* ext;
} kOutputs[] = {{CONVERT_SFF, ".sff"}, {CONVERT_PDF, ".pdf"}, {CONVERT_TIF, ".tif"}, {CONVERT_PNG, ".png"}};

// Writes the four outputs of the SFF document beside dest, as one set: they
// are made in a folder of this request's own beside dest and moved into
// place under a lock on dest's folder, so another request for the same dest
// moves its set wholly before or after this one, and a set that could not
// be made whole reaches dest not at all. The bits of the files that reached
// dest; when the set could not be made, those that were made (none of them
// reached dest).
int WriteOutputs(const uint8_t* sff, uint32_t size, const char* dest) {
  char folder[MAX_PATH];
  StrLCopy(folder, dest, sizeof folder);
  folder[PathFileName(folder) - folder] = 0;
  if (!*folder) StrLCopy(folder, "./", sizeof folder);
  char stage[MAX_PATH];
  if (!FileCreateTempFolder(stage, sizeof stage, folder, ".docpost-")) {
    LogError("docpost", folder, "can't create a work folder for the outputs (%s)", strerror(errno));
    return 0;
  }
  char base[MAX_PATH];
  StrLCopy(base, stage, sizeof base);
  StrLCat(base, "fax.tif", sizeof base);
  int made = ConvertDoc(sff, static_cast<int>(size), base, CONVERT_ALL, nullptr);
  int written = 0;
  if (made == CONVERT_ALL) {
    int lock = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0) {
      while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    for (const auto& o : kOutputs) {
      char from[MAX_PATH], to[MAX_PATH];
      StrLCopy(from, base, sizeof from);
      ReplaceExtension(from, sizeof from, o.ext);
      StrLCopy(to, dest, sizeof to);
      ReplaceExtension(to, sizeof to, o.ext);
      if (rename(from, to) == 0) written |= o.bit;
      else LogError("docpost", to, "can't put the output in place (%s)", strerror(errno));
    }
    if (lock >= 0) close(lock);
  }
  // What was not moved into place goes with the folder.
  FileRemoveFolder(stage);
  return made == CONVERT_ALL ? written : made;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing profile is answered by the exit code alone.
  int code = 0;
  if (CgiBegin(&kText, argc, argv, &code) != kCgiServe) return code;
  char query[260];
  char redir[260];
  char file[260];
  char dest[260];
  // Too long for their buffers, the query and the redirect count as empty.
  ReadParameter("query_string", query, sizeof query);
  ReadParameter("redir", redir, sizeof redir);
  int have = ReadParameter("file", file, sizeof file);
  g_document = file;
  if (have <= 0) {
    WriteErrorPage(have < 0 ? "Systemfehler: Parameter 'file' zu lang" : "Systemfehler: Parameter 'file' fehlt");
    return 0;
  }
  have = ReadParameter("dest", dest, sizeof dest);
  if (have <= 0) {
    WriteErrorPage(have < 0 ? "Systemfehler: Parameter 'dest' zu lang" : "Systemfehler: Parameter 'dest' fehlt");
    return 0;
  }
  // Both go into the location header: a line break there would add headers
  // of the caller's choosing.
  if (HasControlCharacters(query)) {
    WriteErrorPage("Systemfehler: Parameter 'query_string' ung\xFCltig");
    return 0;
  }
  if (HasControlCharacters(redir) || (*redir && !IsRedirectTarget(redir))) {
    WriteErrorPage("Systemfehler: Parameter 'redir' ung\xFCltig");
    return 0;
  }
  RenderFolder render;
  if (!render.Create()) {
    WriteErrorPage("Faxumwandlung fehlgeschlagen");
    return 0;
  }
  char setting[32];
  ProfileGetString("faxservice", "timeout", setting, sizeof setting);
  const int wait_seconds = atoi(setting) > 0 ? atoi(setting) : kDefaultWaitSeconds;
  const DWORD wait_limit_ms = static_cast<DWORD>(wait_seconds) * 1000;
  // The wait is counted from before the job is submitted: the job's own
  // (equal) limit starts later, so a job that its limit ends has always
  // outlasted docpost's, and is answered as a time-out, not as a failure.
  const DWORD start_tick = GetTickCount();
  HANDLE fax = nullptr;
  DWORD job_id = 0;
  if (!SendToFaxService(render.tiff, file, &fax, &job_id)) return 0;

  const TimeValue start_local = UtcToLocal(TimeNow());
  // The job tells its end on its status channel: the wait ends as soon as it
  // is done (or has failed), and after at most a second the file and the
  // time limit are looked at again.
  bool ended = false;
  while (!FreshTiffAt(render.tiff, start_local)) {
    // The time limit first: a job its own (equal) limit ended is a time-out.
    const DWORD spent = GetTickCount() - start_tick;
    if (spent > wait_limit_ms) {
      // Ended before the answer: nothing of it comes later.
      FaxAbort(fax, job_id);
      FaxClose(fax);
      WriteErrorPage(
          "Faxumwandlung fehlgeschlagen: Timeout \xFC"
          "berschritten");
      return 0;
    }
    // A job that ended without leaving a fresh TIFF has failed, whatever it said.
    if (ended || JobFailed(fax, job_id)) {
      FaxClose(fax);
      WriteErrorPage("Faxumwandlung fehlgeschlagen");
      return 0;
    }
    const DWORD left = wait_limit_ms - spent + 1;
    ended = FaxWaitJob(fax, job_id, left < 1000 ? left : 1000);
  }
  FaxClose(fax);

  uint32_t size = 0;
  int pages = 0;
  uint8_t* sff = TIFFToSFF(render.tiff, &size, &pages);
  if (!sff) {
    WriteErrorPage("Faxumwandlung fehlgeschlagen: TIFF-Lesefehler", true);
    return 0;
  }
  // The redirect carries the page count: a query that leaves no room for it
  // is too long, before anything is written.
  if (*redir) {
    char count[32];
    snprintf(count, sizeof count, "&pages=%d", pages);
    if (strlen(query) + strlen(count) >= sizeof query) {
      free(sff);
      WriteErrorPage("Systemfehler: Parameter 'query_string' zu lang");
      return 0;
    }
    StrAppend(query, sizeof query, count);
  }
  int written = WriteOutputs(sff, size, dest);
  free(sff);
  if (written != CONVERT_ALL) {
    static const struct {
      int bit;
      const char* message;
    } kMissing[] = {{CONVERT_SFF, "Faxumwandlung fehlgeschlagen: SFF-Schreibfehler"},
                    {CONVERT_PDF, "Faxumwandlung fehlgeschlagen: PDF-Schreibfehler"},
                    {CONVERT_PNG, "Faxumwandlung fehlgeschlagen: PNG-Schreibfehler"},
                    {CONVERT_TIF, "Faxumwandlung fehlgeschlagen: TIFF-Schreibfehler"}};
    for (const auto& m : kMissing) {
      if (!(written & m.bit)) {
        WriteErrorPage(m.message, true);
        break;
      }
    }
    return 0;
  }
  if (*redir) {
    WriteRedirect(redir, query);
  } else {
    WriteSuccessPage();
  }
  return 0;
}
