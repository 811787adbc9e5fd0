#include "tools/faxrender/render.h"

#include <fcntl.h>
#include <ftw.h>
#include <setjmp.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
// jpeglib.h needs FILE declared first.
#include <jpeglib.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/strutil.h"
#include "imaging/pagebitmap.h"
#include "imaging/pngio.h"
#include "imaging/tiffpages.h"
#include "platform/win32.h"
#include "tools/gsoutput.h"

extern char** environ;

namespace {

const char* const kSection = "faxservice";
const int kDefaultTimeout = 120;     // seconds an outside program may run
const long long kMaxText = 4 << 20;  // larger files are not taken as text
const int kHeadSize = 65536;

// Text layout on the fax page (200 dots per inch): 80 columns of a
// monospace font 30 pixels high (about 11 points), 56 lines of 36 pixels.
const int kTextColumns = 80;
const int kTextLines = 56;
const int kTextLeft = 150;
const int kTextTop = 150;
const int kTextFontHeight = 30;
const int kTextLineHeight = 36;

typedef std::vector<std::string> Args;

// ---------------------------------------------------------------------------
// Outside programs

int TimeoutSeconds() {
  char value[32];
  ProfileGetString(kSection, "timeout", value, sizeof value);
  int t = atoi(value);
  return t > 0 ? t : kDefaultTimeout;
}

// A program named in the profile (section faxservice), else the default
// looked for in $PATH.
std::string ProgramSetting(const char* key, const char* fallback) {
  char value[260];
  ProfileGetString(kSection, key, value, sizeof value);
  return *value ? value : fallback;
}

// Runs the program with the argument vector (no shell) in a process group of
// its own, standard streams on /dev/null; the whole group is stopped once it
// runs longer than the time limit. 1 when it ended with exit code 0.
int RunProgram(const Args& args, const char* what) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    LogWrite("fax renderer: can't start %s '%s' (%s)", what, argv[0], strerror(rc));
    return 0;
  }
  const DWORD limit = static_cast<DWORD>(TimeoutSeconds()) * 1000;
  const DWORD start = PlatformRealTickCount();
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return 0;
    if (PlatformRealTickCount() - start > limit) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      LogWrite("fax renderer: %s stopped after %u s", what, static_cast<unsigned>(limit / 1000));
      return 0;
    }
    PlatformRealSleep(50);
  }
  // Helpers it left behind in its group end with it.
  kill(-pid, SIGKILL);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    LogWrite("fax renderer: %s failed (status 0x%x)", what, static_cast<unsigned>(status));
    return 0;
  }
  return 1;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// A private folder for one job's intermediate files, removed with all it
// holds when the job ends.
struct WorkFolder {
  std::string path;
  WorkFolder() {
    char made[MAX_PATH];
    if (FileCreateTempFolder(made, sizeof made, nullptr, "faxrender-")) path.assign(made, strlen(made) - 1);
  }
  ~WorkFolder() {
    if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
};

// ---------------------------------------------------------------------------
// Ghostscript

int RenderGhostscript(const char* document, const char* tiff_path) {
  const char* env = getenv("VAUN_GHOSTSCRIPT");
  Args args = {env && *env ? env : ProgramSetting("ghostscript", "gs"),
               "-q",
               "-dSAFER",
               "-dBATCH",
               "-dNOPAUSE",
               "-dNOPROMPT",
               "-sDEVICE=tiffg4",
               "-r200",
               "-g1728x2338",
               "-dFIXEDMEDIA",
               "-dFitPage",
               GhostscriptOutputFile(tiff_path),
               "-f",
               document};
  return RunProgram(args, "Ghostscript");
}

// ---------------------------------------------------------------------------
// Images

// The page for a picture: the picture scaled (up or down, its proportions
// kept) to the largest size that fits the fax page, centred, on white; where
// the picture is transparent (its fourth byte) white shows through. Each
// target pixel is the mean of the source pixels it covers (at least one).
int ScaleOntoPage(const PageBitmap* src, PageBitmap* page) {
  if (!BmpInit(page, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT, BMP_WHITE)) return 0;
  const long long w = src->width, h = src->height;
  long long tw, th;
  if (FAX_PAGE_WIDTH * h <= FAX_PAGE_HEIGHT * w) {
    tw = FAX_PAGE_WIDTH;
    th = h * FAX_PAGE_WIDTH / w;
  } else {
    th = FAX_PAGE_HEIGHT;
    tw = w * FAX_PAGE_HEIGHT / h;
  }
  if (tw < 1) tw = 1;
  if (th < 1) th = 1;
  const int x0 = static_cast<int>((FAX_PAGE_WIDTH - tw) / 2), y0 = static_cast<int>((FAX_PAGE_HEIGHT - th) / 2);
  for (long long ty = 0; ty < th; ty++) {
    long long sy0 = ty * h / th, sy1 = (ty + 1) * h / th;
    if (sy1 <= sy0) sy1 = sy0 + 1;
    uint32_t* out = BmpRow(page, static_cast<int>(y0 + ty));
    for (long long tx = 0; tx < tw; tx++) {
      long long sx0 = tx * w / tw, sx1 = (tx + 1) * w / tw;
      if (sx1 <= sx0) sx1 = sx0 + 1;
      unsigned long long sum = 0, n = 0;
      for (long long sy = sy0; sy < sy1; sy++) {
        const uint32_t* row = BmpRow(src, static_cast<int>(sy));
        for (long long sx = sx0; sx < sx1; sx++) {
          uint32_t p = row[sx];
          unsigned gray = (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
          unsigned a = p >> 24;  // 0xFF but where a PNG is transparent
          gray = (gray * a + 255 * (255 - a)) / 255;
          sum += gray;
          n++;
        }
      }
      unsigned g = static_cast<unsigned>(sum / n);
      out[x0 + tx] = 0xFF000000u | (g << 16) | (g << 8) | g;
    }
  }
  page->color_class = BMP_CLASS_GRAY;
  return 1;
}

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void JpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void JpegQuiet(j_common_ptr, int) {}

// A JPEG file as one page of gray pixels (CMYK ones as Adobe writes them,
// inverted); 1, or 0 when it cannot be read.
int ReadJpeg(const char* path, PageBitmap* page) {
  memset(page, 0, sizeof *page);
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = JpegFail;
  error.mgr.emit_message = JpegQuiet;
  JSAMPLE* volatile row = nullptr;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    free(row);
    fclose(f);
    BmpDestroy(page);
    return 0;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  if (info.output_width > BMP_MAX_SIZE || info.output_height > BMP_MAX_SIZE ||
      !BmpInit(page, static_cast<int>(info.output_width), static_cast<int>(info.output_height), BMP_WHITE))
    longjmp(error.jump, 1);
  row = static_cast<JSAMPLE*>(malloc(info.output_width * info.output_components));
  if (!row) longjmp(error.jump, 1);
  while (info.output_scanline < info.output_height) {
    int y = static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&info, rows, 1);
    uint32_t* out = BmpRow(page, y);
    for (unsigned x = 0; x < info.output_width; x++) {
      unsigned g;
      if (cmyk) {
        const JSAMPLE* p = row + x * 4;  // inverted CMYK: k scales the rest
        g = (p[0] * 30 + p[1] * 59 + p[2] * 11) / 100 * p[3] / 255;
      } else {
        g = row[x];
      }
      out[x] = 0xFF000000u | (g << 16) | (g << 8) | g;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  free(row);
  fclose(f);
  page->color_class = BMP_CLASS_GRAY;
  return 1;
}

// Dithers the pages to black and white and writes them as the fax TIFF.
int WriteFaxPages(const char* tiff_path, PageBitmap* pages, int count) {
  for (int i = 0; i < count; i++) {
    BmpDither(&pages[i]);
    pages[i].color_class = BMP_CLASS_BW;
  }
  return TIFFWrite(tiff_path, pages, count);
}

void FreePages(PageBitmap* pages, int count) {
  for (int i = 0; i < count; i++) BmpDestroy(&pages[i]);
  free(pages);
}

int RenderImage(int kind, const char* document, const char* tiff_path) {
  PageBitmap* pictures = nullptr;
  int count = 0;
  if (kind == RENDER_TIFF) {
    count = TIFFReadAll(&pictures, document);
  } else if (kind == RENDER_PNG) {
    PageBitmap* picture = nullptr;
    if (PNGRead(&picture, document) > 0 && picture) {
      pictures = static_cast<PageBitmap*>(malloc(sizeof *pictures));
      if (pictures) {
        pictures[0] = *picture;
        free(picture);  // the pixels now belong to the array
        count = 1;
      } else {
        BmpFree(picture);
      }
    }
  } else {
    pictures = static_cast<PageBitmap*>(malloc(sizeof *pictures));
    if (pictures && ReadJpeg(document, &pictures[0])) count = 1;
  }
  if (count <= 0) {
    free(pictures);
    LogWrite("fax renderer: can't read the picture <%s>", document);
    return 0;
  }
  PageBitmap* pages = static_cast<PageBitmap*>(calloc(count, sizeof *pages));
  int made = 0;
  while (pages && made < count && ScaleOntoPage(&pictures[made], &pages[made])) made++;
  FreePages(pictures, count);
  int ok = made == count && WriteFaxPages(tiff_path, pages, made);
  if (pages) FreePages(pages, made);
  return ok;
}

// ---------------------------------------------------------------------------
// Plain text

bool IsTextControl(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Calls line(text, length) for every line of at most kTextColumns columns,
// tabs expanded, and page() at every form feed; long lines wrap.
template <typename Line, typename Page>
void LayOutText(const char* text, int size, Line line, Page page) {
  std::string current;
  auto flush = [&]() {
    line(current);
    current.clear();
  };
  for (int i = 0; i < size; i++) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < size && text[i + 1] == '\n') i++;
      flush();
    } else if (c == '\n') {
      flush();
    } else if (c == '\f') {
      if (!current.empty()) flush();
      page();
    } else {
      if (c == '\t') {
        do current += ' ';
        while (current.size() % 8 != 0 && current.size() < static_cast<size_t>(kTextColumns));
      } else {
        current += c;
      }
      if (current.size() >= static_cast<size_t>(kTextColumns)) flush();
    }
  }
  if (!current.empty()) flush();
}

// Line and page positions of a laid-out text; the page count.
struct TextCursor {
  int page = 0;
  int line = 0;
  void NextLine() {
    if (++line >= kTextLines) NextPage();
  }
  void NextPage() {
    page++;
    line = 0;
  }
};

int RenderText(const char* document, const char* tiff_path) {
  int size = 0;
  char* raw = FileReadAll(document, &size);
  char* text = nullptr;
  int text_size = 0;
  int ok = raw && TextToWindows1252(raw, size, &text, &text_size);
  free(raw);
  if (!ok) return 0;
  const int count = TextPageCount(text, text_size);
  PageBitmap* pages = static_cast<PageBitmap*>(calloc(count, sizeof *pages));
  HFONT font = CreateFontA(-kTextFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, 0, 0, 0, ANTIALIASED_QUALITY,
                           FIXED_PITCH | FF_MODERN, "Courier New");
  int made = 0;
  while (pages && font && made < count && BmpInit(&pages[made], FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT, BMP_WHITE) &&
         BmpCreateDC(&pages[made])) {
    SelectObject(pages[made].dc, font);
    SetBkMode(pages[made].dc, TRANSPARENT);
    SetTextColor(pages[made].dc, RGB(0, 0, 0));
    made++;
  }
  ok = pages && font && made == count;
  if (ok) {
    TextCursor at;
    LayOutText(
        text, text_size,
        [&](const std::string& line) {
          if (!line.empty())
            TextOutA(pages[at.page].dc, kTextLeft, kTextTop + at.line * kTextLineHeight, line.data(),
                     static_cast<int>(line.size()));
          at.NextLine();
        },
        [&]() {
          if (at.line > 0) at.NextPage();
        });
    for (int i = 0; i < count; i++) pages[i].color_class = BMP_CLASS_GRAY;
    ok = WriteFaxPages(tiff_path, pages, count);
  }
  if (pages) FreePages(pages, made);
  if (font) DeleteObject(font);
  free(text);
  return ok;
}

// ---------------------------------------------------------------------------
// Office documents

// LibreOffice settings of the job's private profile: no macros run, however
// the document asks, and no linked content is fetched.
const char kOfficeSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
    "<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
    "<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
    "<prop oor:name=\"BlockUntrustedRefererLinks\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Misc\">"
    "<prop oor:name=\"UseLocking\" oor:op=\"fuse\"><value>false</value></prop></item>\n"
    "</oor:items>\n";

int CopyFile(const char* from, const char* to) {
  int size = 0;
  char* data = FileReadAll(from, &size);
  int ok = data && FileWriteAll(to, data, size);
  free(data);
  return ok;
}

int RenderOffice(const char* document, const char* ext, const char* tiff_path) {
  WorkFolder work;
  if (work.path.empty()) {
    LogWrite("fax renderer: can't create a work folder");
    return 0;
  }
  // LibreOffice sees a copy under a plain name: the upload's own name could
  // read as an option, and its extension need not fit its content.
  std::string copy = work.path + "/document." + ext;
  std::string profile = work.path + "/profile";
  std::string out = work.path + "/out";
  if (mkdir(profile.c_str(), 0700) != 0 || mkdir((profile + "/user").c_str(), 0700) != 0 ||
      mkdir(out.c_str(), 0700) != 0 || !CopyFile(document, copy.c_str()) ||
      !FileWriteAll((profile + "/user/registrymodifications.xcu").c_str(), kOfficeSettings,
                    static_cast<int>(sizeof kOfficeSettings - 1))) {
    LogWrite("fax renderer: can't prepare the work folder <%s>", work.path.c_str());
    return 0;
  }
  // Its own home, too, so nothing of the service's user is read or written.
  setenv("HOME", work.path.c_str(), 1);
  Args args = {ProgramSetting("soffice", "soffice"),
               "-env:UserInstallation=file://" + profile,
               "--headless",
               "--invisible",
               "--norestore",
               "--nologo",
               "--nodefault",
               "--nolockcheck",
               "--convert-to",
               "pdf",
               "--outdir",
               out,
               copy};
  if (!RunProgram(args, "LibreOffice")) return 0;
  std::string pdf = out + "/document.pdf";
  if (!FileExists(pdf.c_str())) {
    LogWrite("fax renderer: LibreOffice wrote no PDF for <%s>", document);
    return 0;
  }
  return RenderGhostscript(pdf.c_str(), tiff_path);
}

// ---------------------------------------------------------------------------
// Renderers of the profile

// The file's first bytes, up to kHeadSize; -1 when it cannot be read.
int ReadHead(const char* path, unsigned char* head, long long* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  int n = static_cast<int>(fread(head, 1, kHeadSize, f));
  struct stat st;
  *size = fstat(fileno(f), &st) == 0 ? st.st_size : n;
  fclose(f);
  return n;
}

// Bytes of a magic value: the text with "\xNN" for any byte.
std::string ParseMagic(const char* text) {
  std::string out;
  for (const char* p = text; *p; p++) {
    if (p[0] == '\\' && p[1] == 'x' && HexDigitValue(p[2]) >= 0 && HexDigitValue(p[3]) >= 0) {
      out += static_cast<char>(HexDigitValue(p[2]) * 16 + HexDigitValue(p[3]));
      p += 3;
    } else {
      out += *p;
    }
  }
  return out;
}

// Whether the file's extension is one of the comma-separated list (any case).
bool ExtensionListed(const char* path, const char* list) {
  const char* name = PathFileName(path);
  const char* dot = strrchr(name, '.');
  if (!dot) return false;
  std::string ext = dot + 1;
  for (const char* p = list; *p;) {
    while (*p == ',' || *p == ' ') p++;
    const char* end = p;
    while (*end && *end != ',' && *end != ' ') end++;
    std::string item(p, end - p);
    if (!item.empty() && item[0] == '.') item.erase(0, 1);
    if (!item.empty() && strcasecmp(item.c_str(), ext.c_str()) == 0) return true;
    p = end;
  }
  return false;
}

int KindByName(const char* name) {
  static const struct {
    const char* name;
    int kind;
  } kinds[] = {{"pdf", RENDER_PDF},   {"ps", RENDER_POSTSCRIPT}, {"postscript", RENDER_POSTSCRIPT},
               {"tiff", RENDER_TIFF}, {"tif", RENDER_TIFF},      {"png", RENDER_PNG},
               {"jpeg", RENDER_JPEG}, {"jpg", RENDER_JPEG},      {"text", RENDER_TEXT},
               {"txt", RENDER_TEXT}};
  for (const auto& k : kinds)
    if (strcasecmp(name, k.name) == 0) return k.kind;
  return RENDER_NONE;
}

// The profile's renderers in the order of [faxservice] renderers; 1 when one
// of them takes the document.
int ChooseProfileRenderer(const char* path, const unsigned char* head, int head_size, RenderChoice* choice) {
  char names[1024];
  ProfileGetString(kSection, "renderers", names, sizeof names);
  for (char* p = names; *p;) {
    while (*p == ',' || *p == ' ') p++;
    char* end = p;
    while (*end && *end != ',' && *end != ' ') end++;
    char saved = *end;
    *end = 0;
    if (*p) {
      char section[1100], magic[260], offset[32], extensions[260], output[32];
      snprintf(section, sizeof section, "%s.%s", kSection, p);
      ProfileGetString(section, "magic", magic, sizeof magic);
      ProfileGetString(section, "offset", offset, sizeof offset);
      ProfileGetString(section, "extensions", extensions, sizeof extensions);
      ProfileGetString(section, "output", output, sizeof output);
      ProfileGetString(section, "command", choice->command, sizeof choice->command);
      std::string bytes = ParseMagic(magic);
      int at = atoi(offset);
      bool magic_ok = bytes.empty() || (at >= 0 && at + static_cast<long long>(bytes.size()) <= head_size &&
                                        memcmp(head + at, bytes.data(), bytes.size()) == 0);
      bool ext_ok = !*extensions || ExtensionListed(path, extensions);
      int kind = KindByName(output);
      if ((*magic || *extensions) && magic_ok && ext_ok) {
        if (!*choice->command || kind == RENDER_NONE) {
          LogWrite("fax renderer: renderer '%s' needs a command and an output of pdf, ps, tiff, png, jpeg or text", p);
        } else {
          choice->kind = kind;
          StrLCopy(choice->name, p, sizeof choice->name);
          *end = saved;
          return 1;
        }
      }
    }
    *end = saved;
    p = end;
  }
  choice->command[0] = 0;
  return 0;
}

int RenderByCommand(const RenderChoice* choice, const char* document, const char* tiff_path) {
  WorkFolder work;
  if (work.path.empty()) return 0;
  static const char* const kExt[] = {"", "pdf", "ps", "tif", "png", "jpg", "txt", ""};
  std::string output = work.path + "/output." + kExt[choice->kind];
  char** parts = nullptr;
  int n = PlatformSplitCommandLine(choice->command, TRUE, &parts);
  Args args;
  for (int i = 0; i < n; i++) {
    // %1 is the document, %2 the file the program is to write.
    std::string a = parts[i];
    for (size_t at; (at = a.find("%1")) != std::string::npos;) a.replace(at, 2, document);
    for (size_t at; (at = a.find("%2")) != std::string::npos;) a.replace(at, 2, output);
    args.push_back(a);
  }
  PlatformFreeArgv(parts);
  if (args.empty() || !RunProgram(args, choice->name)) return 0;
  RenderChoice next = *choice;
  next.command[0] = 0;
  return RenderDocument(&next, output.c_str(), tiff_path, TRUE);
}

}  // namespace

int TextToWindows1252(const char* data, int size, char** out, int* out_size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  for (int i = 0; i < size; i++) {
    if (p[i] == 0 || (p[i] < 0x20 && !IsTextControl(p[i])) || p[i] == 0x7F) return 0;
  }
  std::string source(data, size);  // terminated, holds no zero byte
  // UTF-8 when the text reads back unchanged as UTF-8: a malformed sequence
  // would come back as U+FFFD. Otherwise the bytes are Windows-1252 already.
  std::vector<char> check(size + 1);
  bool utf8 = ConvertCodePage(65001, check.data(), size + 1, 65001, source.c_str()) == size + 1 &&
              memcmp(check.data(), data, size) == 0;
  char* text = static_cast<char*>(malloc(size + 1));
  if (!text) return 0;
  int n = size;
  if (utf8) {
    int bom = size >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    n = ConvertCodePage(1252, text, size + 1, 65001, source.c_str() + bom) - 1;
    if (n < 0) {
      free(text);
      return 0;
    }
  } else {
    memcpy(text, data, size);
    text[size] = 0;
  }
  *out = text;
  *out_size = n;
  return 1;
}

int TextPageCount(const char* text, int size) {
  TextCursor at;
  LayOutText(
      text, size, [&](const std::string&) { at.NextLine(); },
      [&]() {
        if (at.line > 0) at.NextPage();
      });
  return at.line > 0 || at.page == 0 ? at.page + 1 : at.page;
}

int SniffDocument(const char* path, const unsigned char* head, int n, long long size, char* office_ext) {
  auto starts = [&](const char* magic, int len) { return n >= len && memcmp(head, magic, len) == 0; };
  auto has = [&](const char* text) { return memmem(head, n, text, strlen(text)) != nullptr; };
  auto office = [&](const char* ext) {
    if (office_ext) StrLCopy(office_ext, ext, 8);
    return RENDER_OFFICE;
  };
  if (n <= 0) return RENDER_NONE;
  // A PDF may carry some bytes before its header.
  if (memmem(head, n < 1024 ? n : 1024, "%PDF-", 5)) return RENDER_PDF;
  if (starts("%!", 2) || starts("\xC5\xD0\xD3\xC6", 4)) return RENDER_POSTSCRIPT;
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return RENDER_TIFF;
  if (starts("\x89PNG\r\n\x1a\n", 8)) return RENDER_PNG;
  if (starts("\xFF\xD8\xFF", 3)) return RENDER_JPEG;
  if (starts("{\\rtf", 5)) return office("rtf");
  // Word, Excel and PowerPoint files of the compound-file kind.
  if (starts("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return office("doc");
  if (starts("PK\x03\x04", 4)) {
    // OpenDocument: an uncompressed first entry "mimetype" names the kind.
    if (n > 38 + 35 && memcmp(head + 30, "mimetype", 8) == 0 &&
        memcmp(head + 38, "application/vnd.oasis.opendocument.", 35) == 0) {
      const char* kind = reinterpret_cast<const char*>(head) + 38 + 35;
      int left = n - 38 - 35;
      if (left >= 11 && memcmp(kind, "spreadsheet", 11) == 0) return office("ods");
      if (left >= 12 && memcmp(kind, "presentation", 12) == 0) return office("odp");
      if (left >= 8 && memcmp(kind, "graphics", 8) == 0) return office("odg");
      return office("odt");
    }
    // Office Open XML: its part names lie in the archive's headers.
    if (has("[Content_Types].xml") || has("_rels/.rels")) {
      if (has("word/")) return office("docx");
      if (has("xl/")) return office("xlsx");
      if (has("ppt/")) return office("pptx");
    }
    return RENDER_NONE;
  }
  if (size <= kMaxText) {
    int text_size = 0;
    char* data = FileReadAll(path, &text_size);
    char* text = nullptr;
    int out_size = 0;
    int ok = data && text_size > 0 && TextToWindows1252(data, text_size, &text, &out_size);
    free(data);
    free(text);
    if (ok) return RENDER_TEXT;
  }
  return RENDER_NONE;
}

int ChooseRenderer(const char* path, RenderChoice* choice) {
  memset(choice, 0, sizeof *choice);
  unsigned char* head = static_cast<unsigned char*>(malloc(kHeadSize));
  long long size = 0;
  int n = head ? ReadHead(path, head, &size) : -1;
  if (n < 0) {
    free(head);
    LogWrite("fax renderer: can't read <%s>", path);
    return 0;
  }
  int found = ChooseProfileRenderer(path, head, n, choice);
  if (!found) {
    choice->kind = SniffDocument(path, head, n, size, choice->office_ext);
    static const char* const kNames[] = {"", "pdf", "postscript", "tiff", "png", "jpeg", "text", "office"};
    StrLCopy(choice->name, kNames[choice->kind], sizeof choice->name);
    found = choice->kind != RENDER_NONE;
    if (!found) LogWrite("fax renderer: no renderer for <%s>", path);
  }
  free(head);
  return found;
}

int RenderDocument(const RenderChoice* choice, const char* document, const char* tiff_path, int network_private) {
  if (*choice->command || choice->kind == RENDER_OFFICE) {
    // Outside programs that read documents may follow links in them.
    if (!network_private) {
      LogWrite("fax renderer: renderer '%s' runs only without network, and none could be had", choice->name);
      return 0;
    }
  }
  int ok = 0;
  if (*choice->command) {
    ok = RenderByCommand(choice, document, tiff_path);
  } else {
    switch (choice->kind) {
      case RENDER_PDF:
      case RENDER_POSTSCRIPT: ok = RenderGhostscript(document, tiff_path); break;
      case RENDER_TIFF:
      case RENDER_PNG:
      case RENDER_JPEG: ok = RenderImage(choice->kind, document, tiff_path); break;
      case RENDER_TEXT: ok = RenderText(document, tiff_path); break;
      case RENDER_OFFICE: ok = RenderOffice(document, choice->office_ext, tiff_path); break;
      default: break;
    }
  }
  // Every renderer must leave pages; anything else is no fax.
  if (ok && (!FileExists(tiff_path) || TIFFPageCount(tiff_path) <= 0)) {
    LogWrite("fax renderer: '%s' made no pages of <%s>", choice->name, document);
    ok = 0;
  }
  if (!ok) unlink(tiff_path);
  return ok;
}
