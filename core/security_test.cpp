/*
 * Checks that the NULL-DACL attributes are one shared object built on first use, and that
 * FileAccessCheck and SetPrivilege answer by the rights of the process user. Each failure sets the
 * expected last error, and a missing file logs exactly one message.
 */
#include "core/security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testsupport/inproc_log.h"

namespace {

TEST(Security, NullDaclAttributesAreBuiltOnce) {
  SECURITY_ATTRIBUTES* a = NullDaclAttributes(0);
  // The second call asks for inheritance but gets the first call's object, with inheritance still
  // off.
  EXPECT_EQ(a, NullDaclAttributes(1));
  EXPECT_EQ(a->nLength, 12u);
  EXPECT_EQ(a->bInheritHandle, FALSE);
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(a->lpSecurityDescriptor);
  EXPECT_TRUE(sd->Control & SE_DACL_PRESENT);
  EXPECT_EQ(sd->Dacl, nullptr);
}

TEST(Security, FileAccessCheckAndPrivileges) {
  testsupport::InProcessLog();
  std::string dir = testsupport::ScratchDir("access");
  std::string file = dir + "/f.txt";
  std::ofstream(file) << "x";
  chmod(file.c_str(), 0644);
  EXPECT_EQ(FileAccessCheck(file.c_str(), GENERIC_READ), 1);
  EXPECT_EQ(FileAccessCheck(file.c_str(), GENERIC_EXECUTE), 0);  // no execute bit for anyone
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Watches only log lines written from here on, so the message about the missing file is the only
  // one expected.
  testsupport::LogWatch mark(testsupport::LogWatch::kFileOnly, testsupport::InProcessLog());
  EXPECT_EQ(FileAccessCheck((dir + "/missing").c_str(), GENERIC_READ), 0);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(testsupport::Messages(mark.Text()), std::vector<std::string>{"error security: GetFileSecurity(1) failed"});
  EXPECT_EQ(SetPrivilege("SeNoSuchPrivilege", 1), 0);
  // Only root is expected to be able to enable a privilege; any other user fails.
  if (geteuid() == 0) EXPECT_EQ(SetPrivilege(SE_SHUTDOWN_NAME, 1), 1);
  else EXPECT_EQ(SetPrivilege(SE_DEBUG_NAME, 1), 0);
}

}  // namespace
