// The folder printer's job files: the document a job is given is filed whole,
// byte for byte, also one of no sheets; a job given none files nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/win_error.h"
#include "platform/win_print.h"
#include "testsupport/run_command.h"

namespace {

TEST(FolderPrinter, JobFilesTheDocumentItWasGiven) {
  const char* base = getenv("VAUN_TEST_TMP");
  std::string root = std::string(base && *base ? base : "/tmp") + "/printers-platform";
  RunCommand("rm -rf '" + root + "' && mkdir -p '" + root + "/P'");
  setenv("VAUN_PRINTER_DIR", root.c_str(), 1);
  const std::string doc = std::string("%PDF-1.4\n\0\xFF binary\n%%EOF\n", 22);
  for (int pages : {0, 2, -1}) {
    SCOPED_TRACE(pages);
    RunCommand("rm -f '" + root + "/P/'*");
    HDC dc = CreateDCA("WINSPOOL", "P", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(PrinterWriteDoc(dc, doc.data(), doc.size(), 1), SP_ERROR);  // no job started
    DOCINFOA info = {(int)sizeof(DOCINFOA), "doc", nullptr, nullptr, 0};
    ASSERT_GT(StartDocA(dc, &info), 0);
    if (pages >= 0) {
      ASSERT_GT(PrinterWriteDoc(dc, doc.data(), doc.size(), pages), 0);
    }
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    if (pages < 0) {
      EXPECT_EQ(RunCommand("ls -A '" + root + "/P'"), "");
      continue;
    }
    std::string name = RunCommand("ls -A '" + root + "/P'");
    ASSERT_EQ(name.rfind("doc_", 0), 0u) << name;
    std::ifstream in(root + "/P/" + name.substr(0, name.find('\n')), std::ios::binary);
    std::string filed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(filed, doc);
  }
  unsetenv("VAUN_PRINTER_DIR");
}

}  // namespace
