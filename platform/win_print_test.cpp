// The folder printer's job files, read by poppler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/win_error.h"
#include "platform/win_print.h"
#include "testsupport/run_command.h"

namespace {

// A document that ends without a page still gives a job that PDF readers
// open: one blank sheet. One with pages has exactly those.
TEST(FolderPrinter, JobsWithAndWithoutPagesOpenInPdfReaders) {
  const char* base = getenv("VAUN_TEST_TMP");
  std::string root = std::string(base && *base ? base : "/tmp") + "/printers-platform";
  RunCommand("rm -rf '" + root + "' && mkdir -p '" + root + "/P'");
  setenv("VAUN_PRINTER_DIR", root.c_str(), 1);
  setenv("VAUN_PRINTER_DPI", "50", 1);
  for (int pages : {0, 2}) {
    SCOPED_TRACE(pages);
    RunCommand("rm -f '" + root + "/P/'*");
    HDC dc = CreateDCA("WINSPOOL", "P", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    DOCINFOA info = {(int)sizeof(DOCINFOA), "doc", nullptr, nullptr, 0};
    ASSERT_GT(StartDocA(dc, &info), 0);
    for (int i = 0; i < pages; i++) {
      ASSERT_GT(StartPage(dc), 0);
      ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    int status = -1;
    std::string info_text = RunCommand("pdfinfo \"$(ls '" + root + "/P/'*.pdf)\" 2>&1", &status);
    EXPECT_EQ(status, 0) << info_text;
    EXPECT_NE(info_text.find("Pages:           " + std::to_string(pages ? pages : 1) + "\n"), std::string::npos)
        << info_text;
  }
  unsetenv("VAUN_PRINTER_DIR");
  unsetenv("VAUN_PRINTER_DPI");
}

}  // namespace
