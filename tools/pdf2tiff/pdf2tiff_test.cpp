// The Ghostscript converter library, loaded as the fax conversions load it,
// and PDF input to the fax conversions through it; outputs witnessed by
// tiffinfo.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/profile.h"
#include "imaging/fax.h"
#include "imaging/pdf.h"
#include "platform/win32.h"
#include "platform/win_module.h"
#include "testsupport/files_testutil.h"
#include "testsupport/paths.h"
#include "testsupport/run_command.h"

using testsupport::LogWatch;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteText;

namespace {

using testsupport::Count;

using testsupport::Shell;

std::vector<std::string> Files(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// Two A4 pages at 200 dots per inch, the second with ink in its last row.
std::string TwoPagePdf(const std::string& dir) {
  PageBitmap pages[2];
  for (int i = 0; i < 2; i++) {
    BmpInit(&pages[i], 1654, 2339, BMP_WHITE);
    for (int y = 300; y < 500 + 100 * i; y++)
      for (int x = 300; x < 900; x++) BmpSetPixel(&pages[i], x, y, BMP_BLACK);
  }
  for (int x = 0; x < 1654; x++) BmpSetPixel(&pages[1], x, 2338, BMP_BLACK);
  std::string path = dir + "/in.pdf";
  EXPECT_EQ(PDFWrite(path.c_str(), pages, 2), 1);
  for (PageBitmap& p : pages) BmpDestroy(&p);
  return path;
}

Pdf2TiffProc Converter() {
  HMODULE lib = LoadLibraryA("pdf2tiff.dll");
  return lib ? (Pdf2TiffProc)(void*)GetProcAddress(lib, "pdf2tiff") : nullptr;
}

}  // namespace

TEST(Pdf2Tiff, RendersEveryPageAsFaxTiff) {
  Pdf2TiffProc convert = Converter();
  ASSERT_NE(convert, nullptr);
  std::string dir = ScratchDir("pdf2tiff");
  std::string pdf = TwoPagePdf(dir);
  // A '%' in the output name is taken literally, not as a page number format.
  std::string tif = dir + "/out%d.tif";
  ASSERT_EQ(convert(tif.c_str(), pdf.c_str(), 200), 0);
  std::string info = Shell("tiffinfo '" + tif + "'");
  // Each page exactly the fax page, A4 fitted into it.
  EXPECT_EQ(Count(info, "Image Width: 1728 Image Length: 2338"), 2) << info;
  EXPECT_EQ(Count(info, "CCITT Group 4"), 2) << info;
  EXPECT_EQ(Files(dir, "out").size(), 1u);

  // Damaged input: an error number, and neither the target nor a partial file.
  std::string bad = dir + "/bad.pdf", out = dir + "/bad.tif";
  WriteText(bad, "%PDF-1.4\nnot really\n");
  EXPECT_NE(convert(out.c_str(), bad.c_str(), 200), 0);
  EXPECT_TRUE(Files(dir, "bad.tif").empty());
  EXPECT_NE(convert(nullptr, pdf.c_str(), 200), 0);
}

TEST(Pdf2Tiff, PdfDocumentsConvertOnceLoaded) {
  std::string dir = ScratchDir("pdfdoc");
  std::string pdf = ReadFile(TwoPagePdf(dir));
  // A library planted as tools/pdf2tiff.dll in the working folder (here one
  // without the export) is not the one loaded.
  mkdir((dir + "/tools").c_str(), 0775);
  Shell("cp " + testsupport::ProductPath("libvaunplatform.so") + " " + dir + "/tools/pdf2tiff.dll");
  char cwd[MAX_PATH];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  int loaded = LoadPdf2Tiff();
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(loaded, 1);
  int pages = 0;
  std::string base = dir + "/doc.pdf";
  EXPECT_EQ(ConvertDoc(pdf.data(), (int)pdf.size(), (dir + "/doc").c_str(), CONVERT_TIF | CONVERT_SFF, &pages),
            CONVERT_TIF | CONVERT_SFF);
  EXPECT_EQ(pages, 2);
  std::string info = Shell("tiffinfo " + dir + "/doc.tif");
  EXPECT_EQ(Count(info, "Image Width: 1728 Image Length: 2338"), 2) << info;
  // The page with ink in its last row stays black and white.
  EXPECT_EQ(Count(info, "CCITT Group 4"), 2) << info;

  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string junk = "%PDF-1.4\nbroken\n";
  LogWatch log;
  EXPECT_EQ(ConvertDoc(junk.data(), (int)junk.size(), (dir + "/junk").c_str(), CONVERT_ALL, &pages), 0);
  EXPECT_EQ(pages, 0);
  EXPECT_TRUE(log.Has("error fax <" + dir + "/junk>: can't convert PDF to TIFF (error 3)")) << log.Text();
  EXPECT_TRUE(Files(temp, "vaun").empty());  // both temporary files are gone
}

// The conversions run the Ghostscript the profile names, and stop it when it
// runs longer than the profile's time limit.
TEST(Pdf2Tiff, TheProfileNamesGhostscriptAndItsTimeLimit) {
  ASSERT_EQ(LoadPdf2Tiff(), 1);
  std::string dir = ScratchDir("gsprofile");
  std::string pdf = ReadFile(TwoPagePdf(dir));
  // One that notes its run and hands over to Ghostscript, one that hangs.
  WriteText(dir + "/gs-noted", "#!/bin/sh\necho run >> '" + dir + "/runs'\nexec gs \"$@\"\n");
  WriteText(dir + "/gs-hangs", "#!/bin/sh\nexec sleep 60\n");
  Shell("chmod 0755 '" + dir + "/gs-noted' '" + dir + "/gs-hangs'");
  ASSERT_EQ(getenv("VAUN_GHOSTSCRIPT"), nullptr);
  int pages = 0;
  ProfileSetString("faxservice", "ghostscript", (dir + "/gs-noted").c_str());
  EXPECT_EQ(ConvertDoc(pdf.data(), (int)pdf.size(), (dir + "/doc").c_str(), CONVERT_TIF, &pages), CONVERT_TIF);
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(ReadFile(dir + "/runs"), "run\n");

  ProfileSetString("faxservice", "ghostscript", (dir + "/gs-hangs").c_str());
  ProfileSetString("faxservice", "timeout", "1");
  LogWatch log;
  EXPECT_EQ(ConvertDoc(pdf.data(), (int)pdf.size(), (dir + "/late").c_str(), CONVERT_TIF, &pages), 0);
  EXPECT_TRUE(log.Has("error fax <" + dir + "/late>: can't convert PDF to TIFF (error 4)")) << log.Text();
  EXPECT_TRUE(Files(dir, "late").empty());
  ProfileSetString("faxservice", "ghostscript", "");
  ProfileSetString("faxservice", "timeout", "");
}
