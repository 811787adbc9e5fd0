// The stand-in dialog host: loads dialog modules, fills host records, answers
// every service slot and keeps a transcript of the slot calls.
//
// Tests use it as a library. A typical test:
//
//   Host host;                                   // one host per test
//   std::string err;
//   ASSERT_TRUE(HostDbOpen(&host, ":memory:", &err)) << err;   // schema included
//   ASSERT_TRUE(HostDbExecScript(&host, "INSERT INTO config VALUES('a','1','');", &err)) << err;
//   HostClockSimulate(&host, 1800000000);        // fixed start time (UTC seconds)
//   host.line.keys_ahead = "12#";                // script the line (HostLine below)
//   HostActivate(&host);                         // the slots now reach this host
//   static HostRecord rec;                       // records are big: keep them off the stack
//   HostInitRecord(&rec, "Mailbox", "100", "200");
//   LoadedModule m; HostLoadModule(HostModulePath("answer.oxd"), &m, &err);
//   HostRunStart(&host, &m, &rec);               // runs Start, then the jobs it handed over
//   host.transcript                              // every slot call, one line each
//   HostDbQuery(&host, "SELECT * FROM logfile")  // rows as HostRow
//   host.mails                                   // the spooled mail files
//   HostActivate(nullptr);
//
// Runtime tests that need no module call the slots on the record directly:
//   rec.ODBCQuery(&rec, "SELECT ...") and so on, after HostActivate and
//   HostInitRecord.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "runtime/hostrec.h"

typedef const char* (*GetInfoFn)(uint32_t* info);
typedef int (*StartFn)(HostRecord* rec);

// A loaded dialog module.
struct LoadedModule {
  HMODULE handle = nullptr;
  GetInfoFn GetInfo = nullptr;
  StartFn Start = nullptr;
  StartFn StartRequest = nullptr;
  std::string path;
};

// Loads a module and resolves its three exports. On failure returns false and
// puts a readable reason into error. A module is loaded once per process:
// a later load of the same path hands back the loaded module, and
// HostUnloadModule only clears the record; every module is unloaded when the
// process exits.
bool HostLoadModule(const std::string& path, LoadedModule* out, std::string* error);
void HostUnloadModule(LoadedModule* module);
// Whether modules loaded from now on are kept (the default). With false,
// every load maps the module afresh and HostUnloadModule unloads it again,
// the way of a host that loads its module per call: the benchmark's
// comparison. Modules already kept stay.
void HostKeepModules(bool keep);

// ---------------------------------------------------------------------------
// The simulated line of one call. Times are milliseconds since the call began
// (the moment HostRunStart or HostRunStartRequest was called).

struct HostTimedKey {
  int64_t at_ms = 0;  // the key is pressed at this time
  char key = 0;
};

// What the caller does while the host records: speech_ms of speech, then
// silence until RecordStop. While recording, the host keeps silence_ms of the
// record at the silence so far (0 while the caller speaks). RecordStop writes
// the file: 16-bit linear PCM, 8 kHz, mono (16000 bytes a second), a tone for
// the speech followed by zeros for the silence.
struct HostRecording {
  int speech_ms = 0;
};

// The answer of one MakeCall, ConnectCall or SendFax.
struct HostLineAnswer {
  int result = 1;         // the slot's result: non-zero = answered/connected/sent
  int line_result = 0;    // written into line_result (MakeCall, SendFax)
  int connect_cause = 0;  // written into connect_cause (ConnectCall on failure)
  int abort_code = 0;     // written into abort_code (ConnectCall)
  int duration_ms = 0;    // how long the operation runs on the clock
  // SendFax only:
  int bit_rate = 14400;
  int fine_mode = 1;
  int extra = 0;
  int pages_sent = -1;  // pages transmitted; -1: 1 when sent, 0 when not
  std::string remote_station_id;
  bool replace_request = false;  // the host puts a copy of the packet into request
};

struct HostLine {
  std::string keys_ahead;                  // keys typed before the first GetKey
  std::vector<HostTimedKey> keys;          // keys that come at a given time
  int64_t hangup_at_ms = -1;               // the caller hangs up then; -1: never
  int say_ms_per_prompt = 0;               // time a queued prompt takes in SayWait
  std::vector<HostRecording> recordings;   // one per RecordStart, the last repeats
  std::vector<HostLineAnswer> make_calls;  // one per MakeCall, the last repeats
  std::vector<HostLineAnswer> connects;    // one per ConnectCall, the last repeats
  std::vector<HostLineAnswer> fax_sends;   // one per SendFax, the last repeats
};

// ---------------------------------------------------------------------------
// Fax slots: a received fax sits as SFF data in one of the imaging library's
// fax data slots (HostFaxReceive below), and ConvertReceived, ConvertData,
// MakeReport and PrintReceived are the library's FaxSlotConvert, ConvertDoc,
// WriteFaxReport and FaxSlotPrint. The scenario can make them fail.
struct HostFaxAnswer {
  int mask = -1;   // files the conversions may write; a bit left out fails (-1: all)
  int report = 1;  // 0: MakeReport fails
  int print = 1;   // 0: PrintReceived fails
};

// One directory entry: object id, attribute, value.
struct HostDirectoryEntry {
  std::string object_id;
  std::string attribute;
  std::string value;
};

// A mail file the host spooled.
struct HostMail {
  std::string path;
  std::string to;
  std::string subject;
};

// A dialog module run that StartDialog handed to the host. The host runs it
// after the current pass, on a record of its own whose dialog_name is the
// caller name and whose request is the packet. The packet and the memory the
// job takes from HostAlloc and HostStrDup are freed when the job ends; what it
// answered stays here.
struct HostJob {
  std::string caller;
  std::string module;
  RequestPacket* packet = nullptr;  // host-owned until the job ends, then NULL
  // Handed over by the fax send queue (jobline.oxd): the job's record gets
  // kHostFlagQueueJob in host_flags.
  bool from_queue = false;
  bool ran = false;
  int status = 0;          // the packet's status after the job
  std::string response;    // its response_data text
  RequestPacket result{};  // the packet as the job left it (pointers dangle)
};

// One result row of HostDbQuery.
struct HostRow {
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> values;
  // The value of a column (any case); NULL for SQL NULL or a missing column.
  const char* Get(const std::string& column) const;
};

struct HostDb;
struct HostState;

// The host's state for one run. One host is active per process at a time: the
// slots without a record argument reach it through HostCurrent().
struct Host {
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::vector<std::string> transcript;
  HostLine line;
  HostFaxAnswer fax;
  std::vector<HostDirectoryEntry> directory;
  int directory_profile = 1;  // ADLoadProfile's answer
  // Real folders of "/record/" and of the outgoing mail spool, ending in '/';
  // when empty, the host makes them under a new temporary folder on first use.
  std::string record_folder;
  std::string mail_folder;
  std::string module_folder;  // where StartDialog finds modules, ends in '/'
  std::vector<HostMail> mails;
  std::vector<HostJob> jobs;
  FILE* echo = nullptr;        // also print each transcript line here as it comes
  std::vector<int> fax_slots;  // fax slots HostFaxReceive filled, freed by HostFaxRelease

  HostDb* db = nullptr;
  HostState* state = nullptr;  // line, memory and mail state of the run
};

Host* HostCurrent();
void HostActivate(Host* host);

// Fills a zeroed record with every slot of the host.
void HostInitRecord(HostRecord* rec, const char* dialog_name, const char* called, const char* calling);
// Appends one line to the current host's transcript.
void HostTrace(const std::string& line);
// A text argument as the transcript shows it: quoted, or NULL.
std::string HostQuote(const char* text);
// The process's output folder, a new temporary folder made on first use
// (under $TMPDIR, else $VAUN_TEST_TMP, else /tmp); empty when it cannot be
// made.
std::string HostRunFolder();
// Makes the run folder now; false with the reason (naming TMPDIR) when it
// cannot be made.
bool HostRunFolderMake(std::string* error);
// Removes the run folder and everything in it (the end of a run that was not
// asked to keep it).
void HostRunFolderRemove();
// The folder (ending in '/') held in *folder, made on first use; an empty one
// becomes "<HostRunFolder()>/<name>/".
std::string HostEnsureFolder(std::string* folder, const char* name);
// The folder of "/record/": the host's record folder when set; else, for a
// program that reads the installed profile, that profile's [tts] pcm_record,
// where the modules look for the recordings in later calls; else a new
// "record" folder in the run folder. Stored in host->record_folder.
std::string HostRecordFolder(Host* host);
// The full path of a built module or program (tests: beside the test binary).
std::string HostModulePath(const char* file);
// The file of a module named on the command line or in a scenario: a name
// with a folder as it is; a bare file name from the working folder, else
// from beside the program (HostModulePath), else the bare name, which the
// dynamic loader looks for in its own paths.
std::string HostFindModule(const std::string& name);

// The transcript's encoding: the system's Windows-1252 texts as UTF-8.
std::string HostUtf8(const std::string& text);
// A stream that writes what it is given to `to` as UTF-8; fclose flushes it
// and leaves `to` open. NULL when it cannot be made.
FILE* HostUtf8Open(FILE* to);

// ---------------------------------------------------------------------------
// Received faxes.

// Puts a received fax into a new fax slot, in chunks as a fax line delivers
// it, and sets the record's fax_slot. The document is SFF, TIFF or PDF (TIFF
// and PDF become SFF through the imaging library first). On failure false and
// a reason.
bool HostFaxReceive(Host* host, HostRecord* rec, const std::string& document, std::string* error);
// Frees the slots HostFaxReceive filled (also done when the host ends).
void HostFaxRelease(Host* host);
// An SFF document of count drawn fine-resolution pages, each with a frame,
// "Testfax", "Seite n von count" and a few bars; empty for a count below 1.
std::string HostFaxDrawPages(int count);

// ---------------------------------------------------------------------------
// Database.

// Opens the database: a SQLite file (":memory:" for a private one), reached
// through the SQLite ODBC driver, or "odbc:" and any ODBC connection string
// (a SQLite or PostgreSQL database). An empty database gets the schema.
// Replaces a database opened before.
bool HostDbOpen(Host* host, const std::string& path, std::string* error);
// Opens the database for a run that first fills it (fill: the seed, whole or
// not at all, false with the reason). A missing file is created and filled
// under a name of its own and only then linked into place, so a failed fill
// leaves no file behind, and a file that another run made meanwhile is opened
// and filled as an existing one; an existing file keeps its rows when the
// fill fails.
bool HostDbOpenFilled(Host* host, const std::string& path, const std::function<bool(std::string*)>& fill,
                      std::string* error);
void HostDbClose(Host* host);
// Runs a script of any number of statements, each in the database's dialect
// (seeding; no transcript).
bool HostDbExecScript(Host* host, const std::string& sql, std::string* error);
// Runs one query (after the dialect adaptation) and gives every row.
std::vector<HostRow> HostDbQuery(Host* host, const std::string& sql, std::string* error = nullptr);
// The schema a new database gets.
const char* HostDbSchema();
// The driver families the host speaks.
enum class HostDbFamily { kSqlite, kPostgres };
// The host's form of a statement of the system for each family (the dialect
// adaptation, all of it in these functions). Both: qualified columns in an
// UPDATE's SET lose their table name, NOW() becomes the platform clock's local
// time as a literal, and in statements on faxqueue 'dd.mm.yyyy ...' literals
// become 'yyyy-mm-dd ...'. PostgreSQL also: [name] becomes "name" in lower
// case, TEXT COLLATE NOCASE becomes CITEXT, INSERT OR IGNORE becomes INSERT
// ... ON CONFLICT DO NOTHING. On SQLite the host itself gives the rows of an
// UPDATE ... RETURNING, which the SQLite ODBC driver does not.
std::string HostSqlForSqlite(const std::string& sql);
std::string HostSqlForPostgres(const std::string& sql);
std::string HostSqlFor(HostDbFamily family, const std::string& sql);
// The SQLite form (the embedded default).
std::string HostSqlAdapt(const std::string& sql);
// The family of the open database (SQLite when none is open).
HostDbFamily HostDbFamilyOf(Host* host);
// A database name as messages show it: passwords of a connection string as "***".
std::string HostDbDisplayName(const std::string& name);
// Current local time on the platform clock as NOW() gives it.
std::string HostNowText();
// Seconds since 1970 of a date text ('yyyy-mm-dd hh:mm:ss' or
// 'dd.mm.yyyy hh:mm:ss', local time) or of a number; 0 for NULL, empty or
// unreadable texts. This is ODBCGetTime's encoding.
uint32_t HostTimeFromText(const char* text);

// The database slots, callable without a record (as the module calls them).
int HostOdbcQuery(Host* host, const char* sql);
int HostOdbcExec(Host* host, const char* sql);
int HostOdbcFetch(Host* host, int cursor);
int HostOdbcClose(Host* host, int cursor);
const char* HostOdbcGetText(Host* host, int cursor, const char* column);
int HostOdbcGetInt(Host* host, int cursor, const char* column);
uint32_t HostOdbcGetTime(Host* host, int cursor, const char* column);
// Cursors that ODBCQuery gave and ODBCClose has not closed yet.
int HostDbOpenCursors(Host* host);
// The last database error text (for the transcript and tests).
std::string HostDbLastError(Host* host);

// Every row of every table, for the report of what a run changed.
typedef std::map<std::string, std::vector<std::string>> HostDbSnapshot;
HostDbSnapshot HostDbTakeSnapshot(Host* host);
// Lines "+ table: row" and "- table: row" for rows added and removed.
std::vector<std::string> HostDbDiff(const HostDbSnapshot& before, const HostDbSnapshot& after);
// Begins to watch the rows a run changes: on SQLite through temporary
// triggers of the host's connection, so only the rows changed are read at
// the end. Elsewhere (PostgreSQL has no triggers that end with the
// connection, and the host puts none into a database other hosts share), or
// when a table cannot be watched so, only with copy_all: a copy of every row
// now, compared with every row at the end, a cost that follows the size of
// the database. Without it nothing is watched. HostDbChanges gives the lines
// of HostDbDiff for everything changed since (none when nothing is watched).
enum class HostDbWatch { kNone, kTriggers, kWholeCopies };
HostDbWatch HostDbWatchChanges(Host* host, bool copy_all);
std::vector<std::string> HostDbChanges(Host* host);

// ---------------------------------------------------------------------------
// Clock and runs.

// Starts the simulated clock at the given time (seconds since 1970, UTC); the
// calling thread drives it. The time zone (TZ text such as "Europe/Berlin" or
// "UTC") applies to local times; empty keeps the process's zone.
void HostClockSimulate(Host* host, int64_t unix_s, const std::string& time_zone = "");

// Memory from HostAlloc and HostStrDup outside jobs lives until the next
// HostRunStart or HostRunStartRequest, or the end of the host.
//
// Runs StartRequest on the record and gives its answer; then the queued jobs.
int HostRunStartRequest(Host* host, const LoadedModule* module, HostRecord* rec);
// Runs Start on the record (the call starts now: call_start is set, the line
// script's times count from here), then every job handed over by StartDialog.
void HostRunStart(Host* host, const LoadedModule* module, HostRecord* rec);
// Runs the jobs handed over by StartDialog that have not run yet, in order
// (also the ones they hand over). Returns the number of jobs run.
int HostRunJobs(Host* host);
