// Linked into every test program. CTest runs each test in a process of its
// own and many of them side by side. Each process keeps every folder the
// system writes (application data with its log files, the event store, the
// named-mutex folder, temporary files) in a folder of its own below the
// scratch folder VAUN_TEST_TMP, so a test never reads another test's log
// lines and one test's "MutexNoLog" never silences another. Child processes
// that a test starts inherit the same folders. Printers are looked up on a
// print server of the process's own that is not there unless a test starts
// one, so no test reaches the machine's print server, and the ODBC drivers'
// settings come from the build tree. The fax renderer is the
// product folder's.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

void MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0775);
  }
}

struct ProcessFolders {
  ProcessFolders() {
    const char* tmp = getenv("VAUN_TEST_TMP");
    if (!tmp || !*tmp) return;
    std::string base = std::string(tmp) + "/proc/" + std::to_string(getpid());
    MakeFolders(base + "/tmp");
    MakeFolders(base + "/run");
    chmod((base + "/run").c_str(), 0700);  // a named-mutex folder must be private
    setenv("VAUN_COMMON_APPDATA", (base + "/common").c_str(), 1);
    setenv("VAUN_USER_APPDATA", (base + "/user").c_str(), 1);
    setenv("VAUN_EVENT_STORE", (base + "/events.log").c_str(), 1);
    setenv("VAUN_RUNTIME_DIR", (base + "/run").c_str(), 1);
    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    setenv("CUPS_SERVER", (base + "/run/cups.sock").c_str(), 1);
    // The ODBC driver manager's odbcinst.ini of the build tree (written by
    // the build), which keeps the PostgreSQL driver's logs out of /tmp.
    setenv("ODBCSYSINI", (std::string(tmp) + "/odbc").c_str(), 0);
    // The fax renderer is looked for beside the running program, and test
    // programs lie apart from the product: a test that names no renderer of
    // its own gets the product's.
    setenv("VAUN_FAX_RENDERER", VAUN_PRODUCT_DIR "/faxrender", 0);
  }
};

ProcessFolders folders;

}  // namespace
