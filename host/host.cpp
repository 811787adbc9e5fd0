#include "host/host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/strutil.h"

namespace {

Host* current_host = nullptr;

template <typename Fn>
Fn ExportOf(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Slots that only record the call; each answers as a line where nothing happens.
int SlotCheckInterface(HostRecord*, int level, int size) {
  HostTrace(Format("CheckInterface(rec, %d, %d) = 1", level, size));
  return 1;
}
int SlotHangUp(HostRecord* rec) {
  HostTrace("HangUp(rec)");
  rec->call_ended = 1;
  return 0;
}
int SlotODBCQuery(HostRecord*, const char* sql) {
  HostTrace("ODBCQuery(rec, " + HostQuote(sql) + ") = -1");
  return -1;
}
int SlotODBCExec(HostRecord*, const char* sql) {
  HostTrace("ODBCExec(rec, " + HostQuote(sql) + ") = 0");
  return 0;
}
int SlotODBCClose(int cursor) {
  HostTrace(Format("ODBCClose(%d)", cursor));
  return 0;
}
const char* SlotODBCGetText(int cursor, const char* column) {
  HostTrace(Format("ODBCGetText(%d, ", cursor) + HostQuote(column) + ") = NULL");
  return nullptr;
}
const char* SlotODBCGetString(int cursor, const char* column) {
  HostTrace(Format("ODBCGetString(%d, ", cursor) + HostQuote(column) + ") = NULL");
  return nullptr;
}
int SlotODBCGetInt(int cursor, const char* column) {
  HostTrace(Format("ODBCGetInt(%d, ", cursor) + HostQuote(column) + ") = 0");
  return 0;
}
uint32_t SlotODBCGetTime(int cursor, const char* column) {
  HostTrace(Format("ODBCGetTime(%d, ", cursor) + HostQuote(column) + ") = 0");
  return 0;
}
int SlotODBCFetch(int cursor) {
  HostTrace(Format("ODBCFetch(%d) = 0", cursor));
  return 0;
}
int SlotSay(HostRecord*, const char* text) {
  HostTrace("Say(rec, " + HostQuote(text) + ") = 1");
  return 1;
}
int SlotSetVolume(HostRecord*, int percent) {
  HostTrace(Format("SetVolume(rec, %d)", percent));
  return 0;
}
int SlotSayWait(HostRecord*) {
  HostTrace("SayWait(rec)");
  return 0;
}
int SlotRecordStart(HostRecord*, const char* path, int reserved) {
  HostTrace("RecordStart(rec, " + HostQuote(path) + Format(", %d)", reserved));
  return 0;
}
int SlotRecordStop(HostRecord*) {
  HostTrace("RecordStop(rec)");
  return 0;
}
char SlotGetKey(HostRecord*, int timeout_ms) {
  HostTrace(Format("GetKey(rec, %d) = 0", timeout_ms));
  return 0;
}
int SlotClearKeys(HostRecord*) {
  HostTrace("ClearKeys(rec)");
  return 0;
}
int SlotMakeCall(HostRecord*, int r1, const char* number, int r2) {
  HostTrace(Format("MakeCall(rec, %d, ", r1) + HostQuote(number) + Format(", %d) = 0", r2));
  return 0;
}
int SlotConnectCall(HostRecord*, const char* number, int reserved, int timeout_s) {
  HostTrace("ConnectCall(rec, " + HostQuote(number) + Format(", %d, %d) = 0", reserved, timeout_s));
  return 0;
}
int SlotRejectCall(HostRecord*) {
  HostTrace("RejectCall(rec)");
  return 0;
}
void* SlotMailCreate(const char* from, const char* to, const char* subject) {
  HostTrace("MailCreate(" + HostQuote(from) + ", " + HostQuote(to) + ", " + HostQuote(subject) + ") = NULL");
  return nullptr;
}
int SlotMailSend(void*, int r1, int r2) {
  HostTrace(Format("MailSend(mail, %d, %d)", r1, r2));
  return 0;
}
int SlotMailAddPart(void*, int parent, const char* type, const char* data, int kind) {
  HostTrace(Format("MailAddPart(mail, %d, ", parent) + HostQuote(type) + ", " + HostQuote(data) +
            Format(", %d) = 0", kind));
  return 0;
}
int SlotMailFree(void*) {
  HostTrace("MailFree(mail)");
  return 0;
}
int SlotConvertReceived(uint32_t slot, const char* base, int mask, int*) {
  HostTrace(Format("ConvertReceived(%u, ", slot) + HostQuote(base) + Format(", %d, pages) = 0", mask));
  return 0;
}
int SlotConvertData(const void*, int size, const char* base, int mask, int*) {
  HostTrace(Format("ConvertData(data, %d, ", size) + HostQuote(base) + Format(", %d, pages) = 0", mask));
  return 0;
}
int SlotMakeReport(const FaxReportRecord*, const void*, int size, const char* base) {
  HostTrace(Format("MakeReport(report, data, %d, ", size) + HostQuote(base) + ") = 0");
  return 0;
}
int SlotPrintReceived(uint32_t slot, const char* printer, const char* doc) {
  HostTrace(Format("PrintReceived(%u, ", slot) + HostQuote(printer) + ", " + HostQuote(doc) + ") = 0");
  return 0;
}
int SlotSendFax(HostRecord*, const char* number, int reserved, RequestPacket*) {
  HostTrace("SendFax(rec, " + HostQuote(number) + Format(", %d, packet) = 0", reserved));
  return 0;
}
void* SlotHostAlloc(int size) {
  HostTrace(Format("HostAlloc(%d) = NULL", size));
  return nullptr;
}
char* SlotHostStrDup(const char* text) {
  HostTrace("HostStrDup(" + HostQuote(text) + ") = NULL");
  return nullptr;
}
int SlotStartDialog(const char* caller, const char* module, RequestPacket*) {
  HostTrace("StartDialog(" + HostQuote(caller) + ", " + HostQuote(module) + ", packet)");
  return 0;
}
int SlotADGetAttribute(HostRecord*, const char* id, const char* attr, char* out, int out_size) {
  if (out && out_size > 0) out[0] = 0;
  HostTrace("ADGetAttribute(rec, " + HostQuote(id) + ", " + HostQuote(attr) + Format(", out, %d) = 0", out_size));
  return 0;
}
int SlotADSearch(HostRecord*, char*, int max, const char* attr, const char* value) {
  HostTrace(Format("ADSearch(rec, entries, %d, ", max) + HostQuote(attr) + ", " + HostQuote(value) + ") = 0");
  return 0;
}
int SlotADLoadProfile(HostRecord*) {
  HostTrace("ADLoadProfile(rec) = -1");
  return -1;
}

}  // namespace

Host* HostCurrent() { return current_host; }

void HostActivate(Host* host) { current_host = host; }

void HostTrace(const std::string& line) {
  if (current_host) current_host->transcript.push_back(line);
}

std::string HostQuote(const char* text) {
  if (!text) return "NULL";
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void HostInitRecord(HostRecord* rec, const char* dialog_name, const char* called, const char* calling) {
  memset(rec, 0, sizeof *rec);
  StrLCopy(rec->dialog_name, dialog_name ? dialog_name : "", sizeof rec->dialog_name);
  StrLCopy(rec->called_number, called ? called : "", sizeof rec->called_number);
  StrLCopy(rec->calling_number, calling ? calling : "", sizeof rec->calling_number);
  rec->incoming = 1;
  rec->CheckInterface = SlotCheckInterface;
  rec->HangUp = SlotHangUp;
  rec->ODBCQuery = SlotODBCQuery;
  rec->ODBCExec = SlotODBCExec;
  rec->ODBCClose = SlotODBCClose;
  rec->ODBCGetText = SlotODBCGetText;
  rec->ODBCGetString = SlotODBCGetString;
  rec->ODBCGetInt = SlotODBCGetInt;
  rec->ODBCGetTime = SlotODBCGetTime;
  rec->ODBCFetch = SlotODBCFetch;
  rec->Say = SlotSay;
  rec->SetVolume = SlotSetVolume;
  rec->SayWait = SlotSayWait;
  rec->RecordStart = SlotRecordStart;
  rec->RecordStop = SlotRecordStop;
  rec->GetKey = SlotGetKey;
  rec->ClearKeys = SlotClearKeys;
  rec->MakeCall = SlotMakeCall;
  rec->ConnectCall = SlotConnectCall;
  rec->RejectCall = SlotRejectCall;
  rec->MailCreate = SlotMailCreate;
  rec->MailSend = SlotMailSend;
  rec->MailAddPart = SlotMailAddPart;
  rec->MailFree = SlotMailFree;
  rec->ConvertReceived = SlotConvertReceived;
  rec->ConvertData = SlotConvertData;
  rec->MakeReport = SlotMakeReport;
  rec->PrintReceived = SlotPrintReceived;
  rec->SendFax = SlotSendFax;
  rec->HostAlloc = SlotHostAlloc;
  rec->HostStrDup = SlotHostStrDup;
  rec->StartDialog = SlotStartDialog;
  rec->ADGetAttribute = SlotADGetAttribute;
  rec->ADSearch = SlotADSearch;
  rec->ADLoadProfile = SlotADLoadProfile;
}

bool HostLoadModule(const std::string& path, LoadedModule* out, std::string* error) {
  *out = LoadedModule{};
  HMODULE h = LoadLibraryA(path.c_str());
  if (!h) {
    *error = "cannot load " + path + ": " + PlatformLoadError();
    return false;
  }
  out->handle = h;
  out->path = path;
  out->GetInfo = ExportOf<GetInfoFn>(h, "GetInfo");
  out->Start = ExportOf<StartFn>(h, "Start");
  out->StartRequest = ExportOf<StartFn>(h, "StartRequest");
  const char* missing = !out->GetInfo ? "GetInfo" : !out->Start ? "Start" : !out->StartRequest ? "StartRequest" : nullptr;
  if (missing) {
    *error = path + " is no dialog module: it lacks the export " + missing;
    HostUnloadModule(out);
    return false;
  }
  return true;
}

void HostUnloadModule(LoadedModule* module) {
  if (module->handle) FreeLibrary(module->handle);
  *module = LoadedModule{};
}
