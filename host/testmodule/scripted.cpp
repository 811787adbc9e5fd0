// A small dialog module for the host's own tests: it uses the host's services
// the way the system's modules do (settings, prompts, keys, a recording, a
// journal row, a mail and a job for another module), so that scenarios can be
// run end to end before, and independently of, the real dialogs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win_time.h"
#include "runtime/hostrec.h"

namespace {

const char kName[] = "Host test module";

// The text of a config value, or the empty text.
void Config(HostRecord* rec, const char* label, char* out, int size) {
  char sql[260];
  out[0] = 0;
  snprintf(sql, sizeof sql, "SELECT * FROM config WHERE config.label = '%s'", label);
  int c = rec->ODBCQuery(rec, sql);
  if (c < 0) return;
  if (rec->ODBCFetch(c)) {
    const char* v = rec->ODBCGetText(c, "value");
    if (v) snprintf(out, size, "%s", v);
  }
  rec->ODBCClose(c);
}

// Each load of the module appends a line to the file that
// VAUN_TEST_LOAD_LOG names, so that tests can count how often the host
// loads it.
__attribute__((constructor)) void CountLoad() {
  const char* path = getenv("VAUN_TEST_LOAD_LOG");
  if (!path || !*path) return;
  if (FILE* f = fopen(path, "a")) {
    fputs("load\n", f);
    fclose(f);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const char* GetInfo(uint32_t* info) {
  if (info) *info = 0x00000001;
  return kName;
}

extern "C" __attribute__((visibility("default"))) int StartRequest(HostRecord* rec) {
  // A caller who is in table ringpost gets called back.
  char sql[260];
  snprintf(sql, sizeof sql, "SELECT * FROM ringpost WHERE phone_remote = '%s'", rec->calling_number);
  int c = rec->ODBCQuery(rec, sql);
  int answer = 0;
  if (c >= 0) {
    if (rec->ODBCFetch(c)) answer = 2;
    rec->ODBCClose(c);
  }
  return answer;
}

extern "C" __attribute__((visibility("default"))) int Start(HostRecord* rec) {
  rec->CheckInterface(rec, kInterfaceLevel, kHostRecordSize);
  if (rec->request) {
    // A job: answer it. A job with a target number is sent as a fax, the way
    // the fax sending module does: when the host exchanges the packet during
    // SendFax, the answer goes into the module's own copy of it.
    RequestPacket* packet = rec->request;
    if (packet->target_id[0]) {
      static RequestPacket copy;
      copy = *packet;
      int sent = rec->SendFax(rec, packet->target_id, 0, packet);
      if (rec->request != packet) rec->request = &copy;
      rec->request->status = sent ? 200 : 600;
    } else {
      rec->request->status = 200;
    }
    rec->request->progress += 1;
    return 0;
  }
  if (!rec->incoming) {
    rec->MakeCall(rec, 0, rec->calling_number, 0);
    return 0;
  }
  char text[128];
  Config(rec, "greeting", text, sizeof text);
  rec->Say(rec, text);
  rec->Say(rec, "@500");
  char key = rec->GetKey(rec, 5000);
  char sql[512];
  snprintf(
      sql, sizeof sql,
      "INSERT INTO logfile VALUES('0', '%08x', '15.01.2027 09:30:00', '%s', '%s', '', '', 'key %c', 'msg', '', 'pcm')",
      ~static_cast<unsigned>(PlatformTimeNow()), rec->calling_number, rec->called_number, key ? key : '-');
  rec->ODBCExec(rec, sql);
  rec->RecordStart(rec, "/record/msg.pcm", 0);
  rec->silence_ms = 0;
  for (int elapsed = 0; !rec->call_ended && elapsed < 60000 && rec->silence_ms < 3000; elapsed += 100) Sleep(100);
  rec->RecordStop(rec);
  void* mail = rec->MailCreate("server@example.org", "eva@example.org", "Neue Nachricht f\xFCr Eva");
  rec->MailAddPart(mail, 0, "text/plain", "Eine Nachricht von Ihrem Anrufer.", 0);
  rec->MailAddPart(mail, 0, "audio/basic", rec->record_path, 5);
  rec->MailSend(mail, 0, 0);
  static_cast<MailObject*>(mail)->to = nullptr;
  rec->MailFree(mail);
  RequestPacket* p = static_cast<RequestPacket*>(rec->HostAlloc(kRequestPacketSize));
  p->version = 32;
  snprintf(p->target_id, sizeof p->target_id, "%s", rec->calling_number);
  rec->StartDialog("hosttest caller", "hosttest.oxd", p);
  rec->HangUp(rec);
  return 0;
}
