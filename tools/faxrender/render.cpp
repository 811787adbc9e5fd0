#include "tools/faxrender/render.h"

#include <setjmp.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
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
#include "imaging/g4.h"
#include "imaging/ghostscript.h"
#include "imaging/pagebitmap.h"
#include "imaging/pngio.h"
#include "imaging/tiffpages.h"
#include "platform/process_run.h"
#include "platform/win32.h"
#include "tools/faxrender/textpage.h"

namespace {

const char* const kSection = "faxservice";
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

bool g_notes_to_stderr = false;

// The job's bounds (RenderLimitJob).
std::string g_job_folder;
unsigned long long g_job_memory = 0;
// Less room than this left in the job's folder counts as full: the write
// that failed may have needed more than was left.
const unsigned long long kFullMargin = 1 << 20;

bool JobFolderFull() {
  struct statvfs st;
  if (g_job_folder.empty() || statvfs(g_job_folder.c_str(), &st) != 0) return false;
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < kFullMargin;
}

// ---------------------------------------------------------------------------
// Outside programs

// The outside programs (RenderSetPrograms); Ghostscript empty until named.
std::string g_ghostscript;
std::string g_soffice = "soffice";

const std::string& Ghostscript() {
  if (g_ghostscript.empty()) g_ghostscript = GhostscriptSetupRead().program;
  return g_ghostscript;
}

// Runs the program through the program runner (no shell, standard streams
// on /dev/null) in a process group of its own and waits for it; helpers it
// left in its group end with it. The job's time limit is kept by the process
// that started the sandbox, which ends everything in it; the program is ended
// here as soon as the job's folder is full. With bounded_memory, the job's
// memory bound applies to it: it is started through prlimit, a program of
// the machine's own architecture, because an emulated 32-bit process cannot
// hand an address-space or data limit on to its children (the emulator drops
// them). 1 when it ended with exit code 0.
int RunProgram(const Args& program, const char* what, bool bounded_memory = false) {
  Args args = program;
  if (bounded_memory && g_job_memory > 0) {
    args.insert(args.begin(), {"prlimit", "--data=" + std::to_string(g_job_memory), "--"});
  }
  ProcessRunOptions options;
  options.own_group = true;
  if (!g_job_folder.empty()) options.give_up = JobFolderFull;
  const int rc = ProcessRunPiped(args, nullptr, nullptr, nullptr, options);
  if (rc == -1) {
    RenderNote("can't start %s '%s' (%s)", what, args.empty() ? "" : args[0].c_str(), strerror(errno));
    return 0;
  }
  if (rc == -3) {
    RenderNote("%s stopped, the job has written all it may", what);
    return 0;
  }
  if (rc == 128 + SIGXFSZ) {
    RenderNote("%s stopped, it wrote a file larger than a job may", what);
    return 0;
  }
  if (rc != 0) {
    RenderNote("%s failed (exit code %d)", what, rc);
    return 0;
  }
  return 1;
}

// A private folder for one step's intermediate files inside the job's work
// folder, removed with all it holds when the step ends.
struct WorkFolder {
  std::string path;
  WorkFolder() {
    char made[MAX_PATH];
    if (FileCreateTempFolder(made, sizeof made, nullptr, "faxrender-")) path.assign(made, strlen(made) - 1);
  }
  ~WorkFolder() {
    if (!path.empty()) FileRemoveFolder(path.c_str());
  }
};

// ---------------------------------------------------------------------------
// Ghostscript

int RenderGhostscript(const char* document, const char* tiff_path, int max_pages) {
  // One page more than allowed is enough to tell that there are too many
  // (Ghostscript keeps to it for PDF; PostScript is counted afterwards).
  const Args args = GhostscriptFaxCommand(Ghostscript(), document, tiff_path, 200, max_pages + 1);
  return RunProgram(args, "Ghostscript", true);
}

// ---------------------------------------------------------------------------
// Images

// The page for a picture: the picture scaled (up or down, its proportions
// kept) to the largest size that fits the fax page, centred, on white; where
// the picture is transparent (its fourth byte) white shows through. Each
// target pixel is the mean of the source pixels it covers (at least one).
// page is a fax page already made; it is cleared first.
int ScaleOntoPage(const PageBitmap* src, PageBitmap* page) {
  if (!BmpFill(page, BMP_WHITE)) return 0;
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

void JpegFail(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  info->err->format_message(info, message);
  RenderNote("JPEG error: %s", message);
  longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// libjpeg goes on after a warning (data cut short, corrupt data) and fills
// what it could not decode with gray: such a picture is damaged and fails as
// an error does. Trace messages are dropped.
void JpegWarningFails(j_common_ptr info, int level) {
  if (level < 0) JpegFail(info);
}

// A JPEG file as one page of gray pixels (CMYK ones as Adobe writes them,
// inverted); 1, or 0 when it cannot be read, is damaged or is larger than a
// page bitmap (told from its header, before anything is decoded: a
// progressive picture is held whole while it is decoded).
int ReadJpeg(const char* path, PageBitmap* page) {
  memset(page, 0, sizeof *page);
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = JpegFail;
  error.mgr.emit_message = JpegWarningFails;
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
  if (info.image_width > BMP_MAX_SIZE || info.image_height > BMP_MAX_SIZE ||
      static_cast<uint64_t>(info.image_width) * info.image_height > BMP_MAX_PIXELS) {
    RenderNote("JPEG of %u x %u pixels is too large", info.image_width, info.image_height);
    longjmp(error.jump, 1);
  }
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

// Dithers the page to black and white and adds it to the fax TIFF.
int AddFaxPage(TiffWriter* out, PageBitmap* page) {
  BmpDither(page);
  page->color_class = BMP_CLASS_BW;
  return TiffWriterAddPage(out, page);
}

int TooManyPages(int count, int max_pages) {
  if (count <= max_pages) return 0;
  RenderNote("the document has more than %d pages", max_pages);
  return 1;
}

// One picture at a time: each is read, scaled onto its page and written
// before the next is read, so a long TIFF takes no more memory than a page.
int RenderImage(int kind, const char* document, const char* tiff_path, int max_pages) {
  TiffReader reader = {};
  int count = 1;
  if (kind == RENDER_TIFF) {
    count = TiffReaderOpen(&reader, document);
    if (count <= 0) {
      RenderNote("can't read the picture <%s>", document);
      return 0;
    }
    if (TooManyPages(count, max_pages)) {
      TiffReaderClose(&reader);
      return 0;
    }
    // An upload is to be sent: a page libtiff could decode only by skipping
    // damaged data is refused, not faxed with its broken rows.
    reader.strict = 1;
  }
  // One fax page serves every picture in turn, and the buffer of one
  // picture the next of the same size.
  BmpReuseBegin();
  PageBitmap page = {};
  TiffWriter out = {};
  int ok =
      BmpInit(&page, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT, BMP_WHITE) && TiffWriterBegin(&out, tiff_path, "w", count, 0);
  for (int i = 0; ok && i < count; i++) {
    PageBitmap picture = {};
    int read = 0;
    if (kind == RENDER_TIFF) {
      read = TiffReaderNext(&reader, &picture) == 1;
    } else if (kind == RENDER_PNG) {
      PageBitmap* png = nullptr;
      if (PNGRead(&png, document) > 0 && png) {
        picture = *png;
        free(png);  // the pixels now belong to picture
        read = 1;
      }
    } else {
      read = ReadJpeg(document, &picture);
    }
    if (!read) {
      RenderNote("can't read the picture <%s>", document);
      ok = 0;
      break;
    }
    ok = ScaleOntoPage(&picture, &page);
    BmpDestroy(&picture);
    if (ok) ok = AddFaxPage(&out, &page);
  }
  if (kind == RENDER_TIFF) TiffReaderClose(&reader);
  BmpDestroy(&page);
  BmpReuseEnd();
  return TiffWriterEnd(&out, tiff_path, ok);
}

// ---------------------------------------------------------------------------
// Plain text

bool IsTextControl(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Calls line(text, length) for every line of at most kTextColumns columns,
// tabs expanded, and page() at every form feed; long lines wrap. The line
// end right behind a line that filled all columns ends that line, which has
// already wrapped, and adds no empty line.
template <typename Line, typename Page>
void LayOutText(const char* text, int size, Line line, Page page) {
  std::string current;
  bool wrapped = false;  // the last line ended at the full width
  auto flush = [&]() {
    line(current);
    current.clear();
  };
  for (int i = 0; i < size; i++) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < size && text[i + 1] == '\n') i++;
      if (!wrapped) flush();
      wrapped = false;
      continue;
    }
    wrapped = false;
    if (c == '\f') {
      if (!current.empty()) flush();
      page();
    } else {
      if (c == '\t') {
        do current += ' ';
        while (current.size() % 8 != 0 && current.size() < static_cast<size_t>(kTextColumns));
      } else {
        current += c;
      }
      if (current.size() >= static_cast<size_t>(kTextColumns)) {
        flush();
        wrapped = true;
      }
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

// Finishes the text page and adds it to the fax TIFF, coded in Group 4 from
// its bits; the page is white again afterwards.
int AddTextPage(TiffWriter* out, TextPage* page) {
  TextPageFinish(page);
  uint8_t* g4 = nullptr;
  const int length = G4Encode(page->bits.bits, page->bits.width, page->bits.height, page->bits.row_bytes, &g4);
  const int ok = length > 0 && TiffWriterAddG4(out, &page->bits, g4, length);
  free(g4);
  TextPageClear(page);
  return ok;
}

// The text page by page: each page is drawn at one bit per pixel (the pixels
// of an antialiased text on a white page, dithered) and written before the
// next is begun, so a long text takes no more memory than one page.
int RenderText(const char* document, const char* tiff_path, int max_pages) {
  int size = 0;
  char* raw = FileReadAll(document, &size);
  char* text = nullptr;
  int text_size = 0;
  int ok = raw && TextToWindows1252(raw, size, &text, &text_size);
  free(raw);
  if (!ok) return 0;
  const int count = TextPageCount(text, text_size);
  if (TooManyPages(count, max_pages)) {
    free(text);
    return 0;
  }
  HFONT font = CreateFontA(-kTextFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, 0, 0, 0, ANTIALIASED_QUALITY,
                           FIXED_PITCH | FF_MODERN, "Courier New");
  // One page serves every page in turn.
  TextPage page;
  TiffWriter out = {};
  ok = font && TextPageBegin(&page, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT) && TiffWriterBegin(&out, tiff_path, "w", count, 0);
  if (ok) {
    int written = 0;  // pages written
    // Writes the pages before the one at index (blank ones too).
    auto reach = [&](int index) {
      while (ok && written < index) {
        ok = AddTextPage(&out, &page);
        written++;
      }
    };
    TextCursor at;
    LayOutText(
        text, text_size,
        [&](const std::string& line) {
          reach(at.page);
          if (ok && !line.empty() &&
              !TextPageDraw(&page, font, kTextLeft, kTextTop + at.line * kTextLineHeight, line.data(),
                            static_cast<int>(line.size()))) {
            // No font to draw with: blank pages would pass for the text.
            RenderNote("no font for the text of <%s>", document);
            ok = 0;
          }
          at.NextLine();
        },
        [&]() {
          if (at.line > 0) at.NextPage();
        });
    reach(count);
    ok = TiffWriterEnd(&out, tiff_path, ok);
  }
  TextPageEnd(&page);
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

int RenderOffice(const char* document, const char* ext, const char* tiff_path, int max_pages) {
  WorkFolder work;
  if (work.path.empty()) {
    RenderNote("can't create a work folder");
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
    RenderNote("can't prepare the work folder <%s>", work.path.c_str());
    return 0;
  }
  // Its own home, too, so nothing of the service's user is read or written.
  setenv("HOME", work.path.c_str(), 1);
  Args args = {g_soffice,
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
  if (!RunProgram(args, "LibreOffice", true)) return 0;
  std::string pdf = out + "/document.pdf";
  if (!FileExists(pdf.c_str())) {
    RenderNote("LibreOffice wrote no PDF for <%s>", document);
    return 0;
  }
  return RenderGhostscript(pdf.c_str(), tiff_path, max_pages);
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
          RenderNote("renderer '%s' needs a command and an output of pdf, ps, tiff, png, jpeg or text", p);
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

int RenderByCommand(const RenderChoice* choice, const char* document, const char* tiff_path, int max_pages) {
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
  return RenderDocument(&next, output.c_str(), tiff_path, max_pages);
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
    RenderNote("can't read <%s>", path);
    return 0;
  }
  int found = ChooseProfileRenderer(path, head, n, choice);
  if (!found) {
    choice->kind = SniffDocument(path, head, n, size, choice->office_ext);
    static const char* const kNames[] = {"", "pdf", "postscript", "tiff", "png", "jpeg", "text", "office"};
    StrLCopy(choice->name, kNames[choice->kind], sizeof choice->name);
    found = choice->kind != RENDER_NONE;
    if (!found) RenderNote("no renderer for <%s>", path);
  }
  free(head);
  return found;
}

int RenderDocument(const RenderChoice* choice, const char* document, const char* tiff_path, int max_pages) {
  int ok = 0;
  if (*choice->command) {
    ok = RenderByCommand(choice, document, tiff_path, max_pages);
  } else {
    switch (choice->kind) {
      case RENDER_PDF:
      case RENDER_POSTSCRIPT: ok = RenderGhostscript(document, tiff_path, max_pages); break;
      case RENDER_TIFF:
      case RENDER_PNG:
      case RENDER_JPEG: ok = RenderImage(choice->kind, document, tiff_path, max_pages); break;
      case RENDER_TEXT: ok = RenderText(document, tiff_path, max_pages); break;
      case RENDER_OFFICE: ok = RenderOffice(document, choice->office_ext, tiff_path, max_pages); break;
      default: break;
    }
  }
  // Every renderer must leave pages, and no more than allowed.
  if (ok) {
    int pages = FileExists(tiff_path) ? TIFFPageCount(tiff_path) : 0;
    if (pages <= 0) {
      RenderNote("'%s' made no pages of <%s>", choice->name, document);
      ok = 0;
    } else if (TooManyPages(pages, max_pages)) {
      ok = 0;
    }
  }
  if (!ok) unlink(tiff_path);
  return ok;
}

void RenderLimitJob(const char* folder, unsigned long long memory) {
  g_job_folder = folder ? folder : "";
  g_job_memory = memory;
}

void RenderSetPrograms(const char* ghostscript, const char* soffice) {
  if (ghostscript && *ghostscript) g_ghostscript = ghostscript;
  if (soffice && *soffice) g_soffice = soffice;
}

void RenderNotesToStandardError() { g_notes_to_stderr = true; }

void RenderNote(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (g_notes_to_stderr) {
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
  } else {
    LogError("faxrender", nullptr, "%s", text);
  }
}
