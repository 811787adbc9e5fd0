// Fax documents: what a document is, the conversions between SFF, TIFF, PDF
// and PNG, and the PDF converter library. The fax slots live in
// faxslots.cpp, the logo, headline and drawing in faxstamp.cpp.
#include "imaging/fax.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/strlist.h"
#include "core/strutil.h"
#include "imaging/faxstamp.h"
#include "imaging/g4.h"
#include "imaging/keptpages.h"
#include "imaging/ghostscript.h"
#include "imaging/pdf.h"
#include "imaging/pngio.h"
#include "imaging/sff.h"
#include "imaging/tiffpages.h"
#include "platform/win32.h"
#include "platform/win_file.h"
#include "platform/win_module.h"

namespace {

std::atomic<Pdf2TiffProc> converter{nullptr};
// The converter's optional second export: the Ghostscript program and time
// limit of the runs that follow.
typedef void (*Pdf2TiffSetupProc)(const char* program, unsigned timeout_ms);
std::atomic<Pdf2TiffSetupProc> converter_setup{nullptr};

void FreePages(PageBitmap* pages, int count) {
  if (!pages) return;
  for (int i = 0; i < count; i++) BmpDestroy(&pages[i]);
  free(pages);
}

// The kind of the data by its first four bytes, PDF included (the public
// GetDocKind leaves PDF among the others).
int DocKindOf(const void* data, int size) {
  if (!data || size < 4) return DOC_KIND_OTHER;
  const uint8_t* b = (const uint8_t*)data;
  if (memcmp(b, "Sfff", 4) == 0) return DOC_KIND_SFF;
  if ((b[0] == 0x49 && b[1] == 0x49 && b[2] == 0x2A && b[3] == 0x00) ||
      (b[0] == 0x4D && b[1] == 0x4D && b[2] == 0x00 && b[3] == 0x2A))
    return DOC_KIND_TIFF;
  if (memcmp(b, "%PDF", 4) == 0) return DOC_KIND_PDF;
  return DOC_KIND_OTHER;
}

// Writes the data into a new temporary file with the extension; 1 with its
// path in out, else 0 (no file is left).
int WriteTemp(char* out, int size, const char* ext, const void* data, int length) {
  FILE* f = FileCreateTemp(out, size, ext);
  if (!f) return 0;
  bool ok = length <= 0 || fwrite(data, 1, (size_t)length, f) == (size_t)length;
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    DeleteFileA(out);
    SetLastError(ERROR_WRITE_FAULT);
    return 0;
  }
  return 1;
}

// The one line for a temporary file that was not made: its name too long
// for the path it must fit, or the file itself.
void LogNoTempFile(const char* doc) {
  if (GetLastError() == ERROR_FILENAME_EXCED_RANGE) LogError("fax", doc, "temporary file name too long");
  else LogError("fax", doc, "can't create temporary file");
}

// Pages of a TIFF file read whole; the count (0 or less: none, nothing kept).
int ReadTiffFile(PageBitmap** out, const char* path) {
  *out = nullptr;
  int n = TIFFReadAll(out, path);
  if (n <= 0) {
    FreePages(*out, 0);
    *out = nullptr;
  }
  return n;
}

// Opens a TIFF file to be copied page by page to out; its page count, or 0
// (the reader closed) when it has no page or there is no output path.
int OpenTiffCopy(TiffReader* reader, const char* path, const char* out) {
  int count = TiffReaderOpen(reader, path);
  if (count > 0 && out) return count;
  TiffReaderClose(reader);
  if (count < 0) LogError("fax", path, "bad TIFF format (%s)", TIFFLastError());
  else if (count == 0) LogError("fax", path, "no pages");
  else LogError("fax", path, "no output path");
  return 0;
}

// The one line for a page of a copy that could not be read.
int CopiedPage(int got, const char* path, int index) {
  if (got <= 0) LogError("fax", path, "can't read TIFF page %d (%s)", index + 1, TIFFLastError());
  return got > 0;
}

// The next TIFF page fitted to the fax page: a black-and-white page at one
// bit per pixel into bits (result 2) when bits is given and the fit needs no
// reduction, any other into page (result 1); 0 after the last page, negative
// when the page cannot be read.
int TiffNextFitted(TiffReader* reader, PageBitmap* page, BitPage* bits) {
  int r = TiffReaderNextBits(reader, page, bits);
  if (r == 2 && !BitPageFit(bits, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT)) {
    // Reduced: the page's pixels are needed after all.
    int ok = BitPageToBitmap(bits, page);
    BitPageFree(bits);
    if (!ok) return -1;
    r = 1;
  }
  if (r == 1) BmpFit(page, FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
  return r;
}

// The TIFF-to-SFF routines, one page at a time: each page fitted to the fax
// page (so a wide page is reduced, not cut at the fax width, and the headline
// lies on the fax), the logo laid on, dithered, the headline stamped when
// asked, and added to the SFF document in memory.
// The reader was opened (count its result) and is closed here.
uint8_t* TiffReaderToSff(TiffReader& reader, int count, uint32_t* size_out, int* pages_out, bool headline,
                         const char* left, const char* middle, const char* name) {
  if (count <= 0) {
    TiffReaderClose(&reader);
    if (count < 0) LogError("fax", name, "bad TIFF format (%s)", TIFFLastError());
    else LogError("fax", name, "no pages");
    return nullptr;
  }
  PageBitmap* logo = FaxLoadLogo();
  FaxHeadline stamp;
  memset(&stamp, 0, sizeof stamp);
  if (headline) FaxHeadlineBegin(&stamp, left, middle, count);
  // A black-and-white page with nothing to lay on it (no logo, no headline)
  // stays at one bit per pixel from the reader to the SFF coder: dithering
  // keeps pure black and white pixels as they are, so its SFF is the same.
  const bool plain = !logo && !headline;
  SffWriter doc;
  int ok = SffWriterBegin(&doc, nullptr, count);
  BmpReuseBegin();
  for (int i = 0; ok && i < count; i++) {
    PageBitmap page;
    BitPage bits;
    memset(&bits, 0, sizeof bits);
    int got = TiffNextFitted(&reader, &page, plain ? &bits : nullptr);
    if (got <= 0) {
      LogError("fax", name, "can't read TIFF page %d (%s)", i + 1, TIFFLastError());
      ok = 0;
      break;
    }
    if (got == 2) {
      ok = SffWriterAddBits(&doc, &bits);
      BitPageFree(&bits);
      continue;
    }
    if (i == 0) stamp.width = page.width;
    if (headline) BmpCreateDC(&page);
    if (logo) FaxBlendLogo(&page, logo);
    BmpDither(&page);
    FaxHeadlineStamp(&stamp, page.dc, i);
    ok = SffWriterAddPage(&doc, &page);
    BmpDestroy(&page);
  }
  BmpReuseEnd();
  if (ok) ok = SffWriterEnd(&doc);
  TiffReaderClose(&reader);
  BmpFree(logo);
  FaxHeadlineEnd(&stamp);
  if (!ok) {
    GrowBufFree(&doc.buf);
    return nullptr;
  }
  if (pages_out) *pages_out = count;
  if (size_out) *size_out = doc.buf.size;
  return doc.buf.data;
}

uint8_t* TiffFileToSff(const char* path, uint32_t* size_out, int* pages_out, bool headline, const char* left,
                       const char* middle) {
  TiffReader reader;
  int count = TiffReaderOpen(&reader, path);
  return TiffReaderToSff(reader, count, size_out, pages_out, headline, left, middle, path);
}

}  // namespace

int LoadPdf2Tiff(void) {
  // "tools/pdf2tiff.dll" is taken from the program's own folder, never from
  // the working folder, where anyone could have put a library of that name.
  HMODULE lib = nullptr;
  char path[kPathSize];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n > 0 && n < sizeof path) {
    char* slash = strrchr(path, '/');
    if (slash) {
      slash[1] = 0;
      if (StrLCat(path, "tools/pdf2tiff.dll", sizeof path) < (int)sizeof path) lib = LoadLibraryA(path);
    }
  }
  if (!lib) lib = LoadLibraryA("pdf2tiff.dll");
  if (!lib) return 0;
  Pdf2TiffProc proc = (Pdf2TiffProc)(void*)GetProcAddress(lib, "pdf2tiff");
  if (!proc) return 0;  // the library stays loaded, as it would once used
  converter_setup.store((Pdf2TiffSetupProc)(void*)GetProcAddress(lib, "pdf2tiff_setup"));
  converter.store(proc);
  return 1;
}

// ---------------------------------------------------------------------------
// Conversions

int GetDocKind(const void* data) {
  int kind = DocKindOf(data, 4);
  return kind == DOC_KIND_PDF ? DOC_KIND_OTHER : kind;
}

namespace {

// The pages of a document, one at a time: an SFF reader over the data or a
// TIFF reader over a file.
struct PageSource {
  int sff;
  SffReader sff_reader;
  TiffReader tiff_reader;
};

// The next page: a black-and-white page at one bit per pixel into bits
// (result 2), another into page (result 1); 0 at the end, negative when the
// page cannot be read. TIFF pages are fitted to the fax page, at one bit per
// pixel where that needs no reduction.
int SourceNext(PageSource* src, PageBitmap* page, BitPage* bits) {
  memset(page, 0, sizeof *page);
  if (src->sff) {
    int r = SffReaderNextBits(&src->sff_reader, bits);
    return r > 0 ? 2 : r;
  }
  return TiffNextFitted(&src->tiff_reader, page, bits);
}

// The writers of one conversion; each output that fails is given up on its
// own (its partial file removed) while the others go on.
struct PageSinks {
  int flags;  // outputs still being written
  PdfWriter pdf;
  TiffWriter tif;
  SffWriter sff;
  char pdf_path[kPathSize], tif_path[kPathSize], png_path[kPathSize], sff_path[kPathSize];
  int png_written;
  int sff_in_memory;  // the SFF collects in sff.buf, not in a file
  KeptPages* keep;    // where the pages are kept for a print, or null
};

// Keeps a copy of a page's Group 4 data; 0 when there is no memory for it.
int KeptPagesAdd(KeptPages* kept, int width, int height, const uint8_t* g4, int length) {
  if (kept->count == kept->capacity) {
    int capacity = kept->capacity ? kept->capacity * 2 : 8;
    KeptPage* grown = static_cast<KeptPage*>(realloc(kept->pages, sizeof(KeptPage) * (size_t)capacity));
    if (!grown) return 0;
    kept->pages = grown;
    kept->capacity = capacity;
  }
  uint8_t* copy = static_cast<uint8_t*>(malloc((size_t)length));
  if (!copy) return 0;
  memcpy(copy, g4, (size_t)length);
  kept->pages[kept->count++] = KeptPage{width, height, copy, length};
  return 1;
}

// Gives up the SFF output (its partial file removed, or its bytes freed).
void SinksDropSff(PageSinks* out) {
  if (out->sff_in_memory) GrowBufFree(&out->sff.buf);
  else SffFileEnd(&out->sff, out->sff_path, 0);
  out->flags &= ~CONVERT_SFF;
}

// base null: the only output is the SFF document in memory.
void SinksBegin(PageSinks* out, const char* base, int flags, int count, bool sff_from_pages) {
  memset(out, 0, sizeof *out);
  if (!base) {
    out->sff_in_memory = 1;
    out->flags = CONVERT_SFF;
    if (!SffWriterBegin(&out->sff, nullptr, count)) SinksDropSff(out);
    return;
  }
  StrLCopy(out->pdf_path, base, kPathSize);
  ReplaceExtension(out->pdf_path, kPathSize, ".pdf");
  StrLCopy(out->tif_path, base, kPathSize);
  ReplaceExtension(out->tif_path, kPathSize, ".tif");
  StrLCopy(out->png_path, base, kPathSize);
  ReplaceExtension(out->png_path, kPathSize, ".png");
  StrLCopy(out->sff_path, base, kPathSize);
  ReplaceExtension(out->sff_path, kPathSize, ".sff");
  out->flags = flags & (CONVERT_PDF | CONVERT_TIF | CONVERT_PNG | (sff_from_pages ? CONVERT_SFF : 0));
  if ((out->flags & CONVERT_PDF) && !PdfWriterBegin(&out->pdf, out->pdf_path, count)) out->flags &= ~CONVERT_PDF;
  if ((out->flags & CONVERT_TIF) && !TiffWriterBegin(&out->tif, out->tif_path, "w", count, 3))
    out->flags &= ~CONVERT_TIF;
  if ((out->flags & CONVERT_SFF) && !SffFileBegin(&out->sff, out->sff_path, count)) out->flags &= ~CONVERT_SFF;
}

// Hands the page (number index from 0; its pixels, or its bits when page is
// null) to every output still being written.
void SinksAdd(PageSinks* out, const PageBitmap* page, const BitPage* bits, int index) {
  // A black-and-white page is coded in Group 4 once, for the PDF and the
  // TIFF alike.
  uint8_t* g4 = nullptr;
  int g4_length = -1;
  if (!page && ((out->flags & (CONVERT_PDF | CONVERT_TIF)) || out->keep))
    g4_length = G4Encode(bits->bits, bits->width, bits->height, bits->row_bytes, &g4);
  // The same data is kept for a print of the fax; a page of pixels is not,
  // and such a fax is printed from its document.
  if (out->keep && out->keep->whole) {
    if (page || g4_length <= 0 || !KeptPagesAdd(out->keep, bits->width, bits->height, g4, g4_length))
      out->keep->whole = 0;
  }
  if ((out->flags & CONVERT_PDF) &&
      !(page ? PdfWriterAddPage(&out->pdf, page) : PdfWriterAddG4(&out->pdf, bits, g4, g4_length))) {
    PdfWriterEnd(&out->pdf, out->pdf_path, 0);
    out->flags &= ~CONVERT_PDF;
  }
  if ((out->flags & CONVERT_TIF) &&
      !(page ? TiffWriterAddPage(&out->tif, page) : TiffWriterAddG4(&out->tif, bits, g4, g4_length))) {
    TiffWriterEnd(&out->tif, out->tif_path, 0);
    out->flags &= ~CONVERT_TIF;
  }
  free(g4);
  // The preview of the first page is reduced straight from what the page
  // is: its pixels or its bits.
  if ((out->flags & CONVERT_PNG) && index == 0) {
    out->png_written = page ? PNGWrite(out->png_path, page, FAX_PNG_WIDTH, FAX_PNG_HEIGHT)
                            : PNGWriteBits(out->png_path, bits, FAX_PNG_WIDTH, FAX_PNG_HEIGHT);
  }
  if ((out->flags & CONVERT_SFF) && !(page ? SffWriterAddPage(&out->sff, page) : SffWriterAddBits(&out->sff, bits)))
    SinksDropSff(out);
}

// Ends every output (ok 0: all are given up and removed); the bits of the
// files written.
int SinksEnd(PageSinks* out, int ok) {
  int written = 0;
  if ((out->flags & CONVERT_PDF) && PdfWriterEnd(&out->pdf, out->pdf_path, ok)) written |= CONVERT_PDF;
  if ((out->flags & CONVERT_TIF) && TiffWriterEnd(&out->tif, out->tif_path, ok)) written |= CONVERT_TIF;
  if (out->flags & CONVERT_PNG) {
    if (ok && out->png_written) written |= CONVERT_PNG;
    else if (out->png_written) DeleteFileA(out->png_path);
  }
  if (out->sff_in_memory) {
    if ((out->flags & CONVERT_SFF) && ok && SffWriterEnd(&out->sff)) written |= CONVERT_SFF;
    else if (out->flags & CONVERT_SFF) SinksDropSff(out);
  } else if ((out->flags & CONVERT_SFF) && SffFileEnd(&out->sff, out->sff_path, ok)) {
    written |= CONVERT_SFF;
  }
  return written;
}

// ConvertDoc's work: with a path, the files flags asks for beside it; with
// none, the SFF document into *sff (heap, *sff_size bytes long). The
// document is data, size bytes long, or (data null) the TIFF file tiff_path,
// read one page at a time.
int Convert(const void* data, int size, const char* tiff_path, const char* path, int flags, int* pages_out,
            uint8_t** sff, uint32_t* sff_size, const char* name, KeptPages* keep = nullptr) {
  // What the log lines name: the document's file, else what is made of it.
  const char* doc = name ? name : tiff_path ? tiff_path : path ? path : "data";

  // The document is converted one page at a time: each page is read, fitted
  // and handed to every output, then released, so memory stays that of one
  // page whatever the page count. The pages are counted first (the outputs
  // name the count before the first page).
  const uint8_t* b = (const uint8_t*)data;
  PageSource src;
  memset(&src, 0, sizeof src);
  char temp[kPathSize] = "";
  int count = 0;
  const int kind = tiff_path ? DOC_KIND_TIFF : DocKindOf(data, size);
  if (kind == DOC_KIND_SFF) {
    src.sff = 1;
    count = SFFCountPages(b, (uint32_t)size);
    if (count < 0) {
      LogError("fax", doc, "bad SFF format");
      return 0;
    }
    if (count == 0) {
      LogError("fax", doc, "can't parse SFF content or no content");
      return 0;
    }
    if (count > BMP_MAX_PAGES) {
      LogError("fax", doc, "SFF document too large (%d pages, at most %d)", count, BMP_MAX_PAGES);
      return 0;
    }
    SffReaderBegin(&src.sff_reader, b, (uint32_t)size);
  } else if (kind == DOC_KIND_TIFF || kind == DOC_KIND_PDF) {
    if (kind == DOC_KIND_TIFF) {
      // Read in place, or from the file, one page at a time: no copy of the
      // document.
      count = tiff_path ? TiffReaderOpen(&src.tiff_reader, tiff_path)
                        : TiffReaderOpenData(&src.tiff_reader, data, size, "data");
    } else {
      Pdf2TiffProc proc = converter.load();
      if (!proc) {
        LogError("fax", doc, "no PDF support");
        return 0;
      }
      char pdf[kPathSize];
      if (!WriteTemp(pdf, sizeof pdf, "pdf", data, size)) {
        LogNoTempFile(doc);
        return 0;
      }
      // The converter's output gets a temporary name of its own, created
      // exclusively, so it cannot be pointed elsewhere beforehand.
      FILE* t = FileCreateTemp(temp, sizeof temp, "tif");
      if (!t) {
        LogNoTempFile(doc);
        DeleteFileA(pdf);
        return 0;
      }
      fclose(t);
      // The converter runs the Ghostscript the profile names, for as long as
      // the profile allows.
      if (Pdf2TiffSetupProc setup = converter_setup.load()) {
        const GhostscriptSetup gs = GhostscriptSetupRead();
        setup(gs.program.c_str(), gs.timeout_ms);
      }
      int rc = proc(temp, pdf, 200);
      DeleteFileA(pdf);
      if (rc != 0) {
        if (temp[0]) DeleteFileA(temp);
        LogError("fax", doc, "can't convert PDF to TIFF (error %d)", rc);
        return 0;
      }
      count = TiffReaderOpen(&src.tiff_reader, temp);
    }
    if (count < 0) {
      if (temp[0]) DeleteFileA(temp);
      if (count == TIFF_READ_NO_MEMORY) LogError("fax", doc, "TIFF document refused (%s)", TIFFLastError());
      else LogError("fax", doc, "bad TIFF format (%s)", TIFFLastError());
      return 0;
    }
    if (count == 0) {
      TiffReaderClose(&src.tiff_reader);
      if (temp[0]) DeleteFileA(temp);
      LogError("fax", doc, "can't parse TIFF content or no content");
      return 0;
    }
  } else {
    LogError("fax", doc, "input is not TIFF, SFF or PDF");
    return 0;
  }

  if (!path && src.sff) {
    // An SFF document is its own SFF.
    *sff = (uint8_t*)malloc((size_t)size);
    if (!*sff) {
      LogError("fax", doc, "no memory for %d bytes", size);
      return 0;
    }
    memcpy(*sff, data, (size_t)size);
    *sff_size = (uint32_t)size;
    if (pages_out) *pages_out = count;
    return CONVERT_SFF;
  }

  PageSinks out;
  SinksBegin(&out, path, flags, count, !src.sff);
  out.keep = keep;
  int read = 0, result = 1;
  BmpReuseBegin();
  for (; read < count; read++) {
    // Black-and-white pages travel at one bit per pixel from the reader to
    // the writers; others as page bitmaps.
    PageBitmap page;
    BitPage bits;
    memset(&bits, 0, sizeof bits);
    result = SourceNext(&src, &page, &bits);
    if (result <= 0) break;
    SinksAdd(&out, result == 1 ? &page : nullptr, &bits, read);
    BmpDestroy(&page);
    BitPageFree(&bits);
  }
  BmpReuseEnd();
  if (!src.sff) {
    TiffReaderClose(&src.tiff_reader);
    if (temp[0]) DeleteFileA(temp);
  }
  // A document whose pages cannot all be read fails whole: a fax cut short
  // must not pass for the whole fax.
  int whole = read == count;
  int written = SinksEnd(&out, whole);
  if (!whole) {
    if (result < 0 && src.sff) LogError("fax", doc, "can't read SFF page %d", read + 1);
    if (result <= 0 && !src.sff) {
      if (read == 0) LogError("fax", doc, "bad TIFF format (%s)", TIFFLastError());
      else LogError("fax", doc, "can't read TIFF page %d (%s)", read + 1, TIFFLastError());
    }
    return 0;
  }
  if (pages_out) *pages_out = count;
  if (!path) {
    if (!written) return 0;
    *sff = out.sff.buf.data;
    *sff_size = out.sff.buf.size;
    return written;
  }
  if ((flags & CONVERT_SFF) && src.sff) {
    char sff_path[kPathSize];
    StrLCopy(sff_path, path, sizeof sff_path);
    ReplaceExtension(sff_path, sizeof sff_path, ".sff");
    if (FileWriteAll(sff_path, data, size)) written |= CONVERT_SFF;
  }
  return written;
}

}  // namespace

namespace {

// The base path of the outputs into path (kPathSize), when it fits with
// every extension; 0 after logging when it does not.
int TakeBasePath(const char* base_path, char* path) {
  if (!base_path) {
    LogError("fax", nullptr, "no output path");
    return 0;
  }
  if (StrLCopy(path, base_path, kPathSize) >= kPathSize) {
    // A cut path would name another file than the caller's.
    LogError("fax", base_path, "output path too long");
    return 0;
  }
  // The working path must still fit with the longest extension.
  char probe[kPathSize];
  StrLCopy(probe, path, sizeof probe);
  ReplaceExtension(probe, sizeof probe, ".sff");
  const char* ext_at = PathExtensionStart(probe);
  if (!ext_at || strcmp(ext_at, ".sff") != 0) {
    LogError("fax", base_path, "output path too long");
    return 0;
  }
  return 1;
}

}  // namespace

int ConvertDoc(const void* data, int size, const char* base_path, int flags, int* pages_out) {
  return ConvertDocKeeping(data, size, base_path, flags, pages_out, nullptr);
}

int ConvertDocKeeping(const void* data, int size, const char* base_path, int flags, int* pages_out, KeptPages* kept) {
  if (pages_out) *pages_out = 0;
  KeptPagesFree(kept);
  if (!data || size <= 0) return 0;
  char path[kPathSize];
  if (!TakeBasePath(base_path, path)) return 0;
  if (kept) kept->whole = 1;
  int written = Convert(data, size, nullptr, path, flags, pages_out, nullptr, nullptr, nullptr, kept);
  if (!written) KeptPagesFree(kept);
  return written;
}

void KeptPagesFree(KeptPages* kept) {
  if (!kept) return;
  for (int i = 0; i < kept->count; i++) free(kept->pages[i].g4);
  free(kept->pages);
  *kept = KeptPages{};
}

int ConvertDocFile(const char* doc_path, const char* base_path, int flags, int* pages_out) {
  if (pages_out) *pages_out = 0;
  char path[kPathSize];
  if (!TakeBasePath(base_path, path)) return 0;
  // The kind by the file's first four bytes.
  uint8_t head[4];
  size_t got = 0;
  FILE* f = doc_path ? fopen(doc_path, "rb") : nullptr;
  if (f) {
    got = fread(head, 1, sizeof head, f);
    fclose(f);
  }
  if (!f) {
    LogError("fax", doc_path, "can't open the document (%s)", doc_path ? strerror(errno) : "no path");
    return 0;
  }
  // A TIFF file is read one page at a time, never whole.
  if (DocKindOf(head, (int)got) == DOC_KIND_TIFF)
    return Convert(nullptr, 0, doc_path, path, flags, pages_out, nullptr, nullptr, doc_path);
  // SFF pages are read from memory, and a PDF reaches the converter through
  // a file of its own either way: other documents are read whole.
  int size = 0;
  char* bytes = FileReadAll(doc_path, &size);
  if (!bytes) {
    LogError("fax", doc_path, "can't read the document");
    return 0;
  }
  int written = 0;
  if (size > 0) written = Convert(bytes, size, nullptr, path, flags, pages_out, nullptr, nullptr, doc_path);
  else LogError("fax", doc_path, "input is not TIFF, SFF or PDF");
  free(bytes);
  return written;
}

uint8_t* ConvertDocToSFF(const void* data, int size, uint32_t* size_out, int* pages_out) {
  if (pages_out) *pages_out = 0;
  if (size_out) *size_out = 0;
  if (!data || size <= 0) return nullptr;
  uint8_t* sff = nullptr;
  uint32_t length = 0;
  if (!Convert(data, size, nullptr, nullptr, CONVERT_SFF, pages_out, &sff, &length, nullptr)) return nullptr;
  if (size_out) *size_out = length;
  return sff;
}

int DocPageCount(const void* data, int size) {
  if (!data || size <= 0) return -1;
  int kind = DocKindOf(data, size);
  if (kind == DOC_KIND_SFF) return SFFCountPages((const uint8_t*)data, (uint32_t)size);
  if (kind == DOC_KIND_TIFF) return TIFFDataPageCount(data, size);
  return -1;
}

uint8_t* TIFFToSFF(const char* path, uint32_t* size_out, int* pages_out) {
  if (pages_out) *pages_out = 0;
  if (size_out) *size_out = 0;
  if (!path || !FileExists(path)) {
    LogError("fax", path, "can't open the file");
    return nullptr;
  }
  return TiffFileToSff(path, size_out, pages_out, false, nullptr, nullptr);
}

uint8_t* TIFFDataToSFF(const void* data, int length, uint32_t* size_out, int* pages_out) {
  if (pages_out) *pages_out = 0;
  if (size_out) *size_out = 0;
  if (!data || length <= 0) {
    LogError("fax", "data", "no TIFF data");
    return nullptr;
  }
  // Read in place, one page at a time.
  TiffReader reader;
  int count = TiffReaderOpenData(&reader, data, length, "data");
  return TiffReaderToSff(reader, count, size_out, pages_out, false, nullptr, nullptr, "data");
}

uint8_t* TIFFToSFFWithHeadline(const char* path, uint32_t* size_out, int* pages_out, const char* left,
                               const char* middle) {
  if (pages_out) *pages_out = 0;
  if (size_out) *size_out = 0;
  if (!path || !FileExists(path)) {
    LogError("fax", path, "can't open the file");
    return nullptr;
  }
  return TiffFileToSff(path, size_out, pages_out, true, left, middle);
}

int CopyTIFFWithHeadline(const char* out_path, const char* in_path, const char* left, const char* middle) {
  if (!in_path || !FileExists(in_path)) {
    LogError("fax", in_path, "can't open the file to stamp its headline");
    return 0;
  }
  // One page at a time: read, stamped, written, released.
  TiffReader reader;
  int count = OpenTiffCopy(&reader, in_path, out_path);
  if (count <= 0) return 0;
  FaxHeadline stamp;
  int stamping = FaxHeadlineBegin(&stamp, left, middle, count);
  TiffWriter writer;
  int ok = TiffWriterBegin(&writer, out_path, "w", count, 3);
  BmpReuseBegin();
  for (int i = 0; ok && i < count; i++) {
    PageBitmap page;
    ok = CopiedPage(TiffReaderNext(&reader, &page), in_path, i);
    if (ok) {
      if (i == 0) stamp.width = page.width;
      if (stamping) {
        BmpCreateDC(&page);
        FaxHeadlineStamp(&stamp, page.dc, i);
      }
      ok = TiffWriterAddPage(&writer, &page);
    }
    BmpDestroy(&page);
  }
  BmpReuseEnd();
  ok = TiffWriterEnd(&writer, out_path, ok);
  FaxHeadlineEnd(&stamp);
  TiffReaderClose(&reader);
  return ok;
}

char* LoadTIFFFile(const char* path, int* size_out, int* pages_out) {
  if (pages_out) *pages_out = 0;
  if (size_out) *size_out = 0;
  if (!path || !FileExists(path)) {
    LogError("fax", path, "can't open the file");
    return nullptr;
  }
  // Every page is read once, one at a time, to see that it can be.
  TiffReader reader;
  int count = TiffReaderOpen(&reader, path);
  for (int i = 0; count > 0 && i < count; i++) {
    PageBitmap page;
    int got = TiffReaderNext(&reader, &page);
    BmpDestroy(&page);
    if (got <= 0) {
      count = got < 0 ? got : i;  // a page that cannot be read, or the pages ended early
      break;
    }
  }
  TiffReaderClose(&reader);
  if (count < 0) LogError("fax", path, "bad TIFF file (%s)", TIFFLastError());
  if (pages_out) *pages_out = count;
  if (count <= 0) return nullptr;
  int size = 0;
  char* bytes = FileReadAll(path, &size);
  if (!bytes) {
    if (pages_out) *pages_out = 0;
    return nullptr;
  }
  if (size_out) *size_out = size;
  return bytes;
}

int TIFFToPNG(const char* tiff_path, const char* png_path, int max_width, int max_height) {
  if (!tiff_path || !FileExists(tiff_path)) {
    LogError("fax", tiff_path, "can't open the file");
    return 0;
  }
  PageBitmap* pages = nullptr;
  int n = TIFFRead(&pages, tiff_path, 1, 1);
  if (n <= 0) {
    FreePages(pages, 0);
    if (n == 0) LogError("fax", tiff_path, "no pages");  // TIFFRead told of a failure itself
    return 0;
  }
  int ok = png_path ? PNGWrite(png_path, &pages[0], max_width, max_height) : 0;
  FreePages(pages, n);
  return ok;
}

int TIFFToPDF(const char* tiff_path, const char* pdf_path) {
  if (!tiff_path || !FileExists(tiff_path)) {
    LogError("fax", tiff_path, "can't open the file");
    return 0;
  }
  // One page at a time, unfitted: read, written, released.
  TiffReader reader;
  int count = OpenTiffCopy(&reader, tiff_path, pdf_path);
  if (count <= 0) return 0;
  PdfWriter writer;
  int ok = PdfWriterBegin(&writer, pdf_path, count);
  BmpReuseBegin();
  for (int i = 0; ok && i < count; i++) {
    PageBitmap page;
    ok = CopiedPage(TiffReaderNext(&reader, &page), tiff_path, i) && PdfWriterAddPage(&writer, &page);
    BmpDestroy(&page);
  }
  BmpReuseEnd();
  ok = PdfWriterEnd(&writer, pdf_path, ok);
  TiffReaderClose(&reader);
  return ok;
}

char* JoinTIFFDescriptions(const void* data, int length) {
  if (DocKindOf(data, length) != DOC_KIND_TIFF) return nullptr;
  // Only the directories are read: the tags, never the pixels.
  StrList texts;
  StrListInit(&texts, 1, 0);
  int count = TIFFDataDescriptions(data, length, &texts);
  size_t sum = 0;
  for (int i = 0; i < count; i++)
    if (const char* d = StrListGet(&texts, i)) sum += strlen(d);
  char* text = nullptr;
  if (count > 0 && sum > 0) {
    text = (char*)malloc((size_t)count + sum + 1);
    if (text) {
      size_t at = 0;
      for (int i = 0; i < count; i++) {
        if (i > 0) text[at++] = ' ';
        if (const char* d = StrListGet(&texts, i)) {
          size_t n = strlen(d);
          memcpy(text + at, d, n);
          at += n;
        }
      }
      text[at] = 0;
    }
  }
  StrListFree(&texts);
  return text;
}

// ---------------------------------------------------------------------------
// Test routines

// The test routines report to the log: a program's standard output may be
// its reply (docpost's is its CGI answer).
int TIFFReadEx(const char* path) {
  LogNote("fax", path, "page count = %d", TIFFPageCount(path));
  DWORD start = GetTickCount();
  int read = 0, result = 0;
  for (int page = 1;; page++) {
    PageBitmap* pages = nullptr;
    result = TIFFRead(&pages, path, page, 1);
    FreePages(pages, result > 0 ? result : 0);
    if (result <= 0) break;
    read++;
  }
  LogNote("fax", path, "TIFFReadEx(): %d", result);
  LogNote("fax", path, "TIFFRead(%dx1) = %.3f", read, (GetTickCount() - start) / 1000.0);
  return 1;
}

void TestFitTIFF(const char* path) {
  PageBitmap* pages = nullptr;
  int count = ReadTiffFile(&pages, path);
  if (count <= 0) return;
  for (int i = 0; i < count; i++) BmpFit(&pages[i], FAX_PAGE_WIDTH, FAX_PAGE_HEIGHT);
  char out[kPathSize + 16];
  snprintf(out, sizeof out, "%s.fit.tif", path);
  TIFFWrite(out, pages, count);
  snprintf(out, sizeof out, "%s.fit.pdf", path);
  PDFWrite(out, pages, count);
  FreePages(pages, count);
}
