// Fax sending: authenticates the sender, checks that the target number may be
// dialled, and then mails the fax (fax to mail), works the send queue, or
// sends it now through the host's fax line. The outcome is the result code in
// the request packet's status.
//
// Diagnostic targets: a target beginning "test" or "00000" (any case) runs a
// simulated fax line instead of the real one, also for queue jobs; one
// beginning "info" or "99999" writes the packet to the log (the password as
// "***") and answers 200.
//
// A record the host marks as started from the send queue (kHostFlagQueueJob)
// carries a stored job: it is sent (as with option 0x100) and its sender is
// logged in by the stored user id without a password. Only such records get
// that login; a client's packet always logs in by name and password or by
// the directory. A queue job that is refused is marked final with its status.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/netaddr.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "dialog/outdial/outdial.h"
#include "platform/win_thread.h"
#include "platform/win_time.h"
#include "runtime/cleanup.h"
#include "runtime/dbconfig.h"
#include "runtime/kwexstatus.h"
#include "runtime/linecodes.h"
#include "runtime/module.h"

namespace {
constexpr char kDisplayName[] = "ORVILEX Faxversand";
constexpr uint32_t kInfoWord = 0x00304612;

// The module's own copy of the request, taken when Start begins. After the
// host exchanged the packet during a send, the record's request points here
// and the host reads the status from it after Start: it lives per thread
// until the next Start on the same thread.
thread_local RequestPacket private_packet;

void DumpPacket(HostRecord* rec, const RequestPacket* p) {
  LogNote(rec->dialog_name, nullptr, "request packet info:");
  LogNote(rec->dialog_name, nullptr, "#version: %02x", p->version);
  LogNote(rec->dialog_name, nullptr, "#client: %s", p->client);
  LogNote(rec->dialog_name, nullptr, "#client id: %s", p->client_id);
  LogNote(rec->dialog_name, nullptr, "#user: %s", p->user);
  LogNote(rec->dialog_name, nullptr, "#pass: ***");
  LogNote(rec->dialog_name, nullptr, "#email: %s", p->email);
  if (p->ip) {
    char ip[16];
    LogNote(rec->dialog_name, nullptr, "#ip: %s", Ipv4ToText(ip, sizeof ip, p->ip));
  } else if (p->version >= kVersionQueue) {
    char ip[64];
    LogNote(rec->dialog_name, nullptr, "#ip: %s", NetAddressToText(ip, sizeof ip, &p->ip_address));
  }
  LogNote(rec->dialog_name, nullptr, "#content type: %s", p->content_type);
  LogNote(rec->dialog_name, nullptr, "#content size: %d bytes", p->content_size);
  if (p->version >= kVersionOptions) LogNote(rec->dialog_name, nullptr, "#options: 0x%08x", p->options);
  if (p->version >= kVersionGuidNames) LogNote(rec->dialog_name, nullptr, "#guid: %s", p->guid);
  LogNote(rec->dialog_name, nullptr, "#source id: %s", p->source_id);
  if (p->version >= kVersionGuidNames) LogNote(rec->dialog_name, nullptr, "#source name: %s", p->source_name);
  LogNote(rec->dialog_name, nullptr, "#target id: %s", p->target_id);
  if (p->version >= kVersionGuidNames) LogNote(rec->dialog_name, nullptr, "#target name: %s", p->target_name);
  if (p->version >= kVersionQueue) {
    LogNote(rec->dialog_name, nullptr, "#RepeatCount: %d", p->RepeatCount);
    LogNote(rec->dialog_name, nullptr, "#RepeatMax: %d", p->RepeatMax);
    LogNote(rec->dialog_name, nullptr, "#RepeatAfter: %d", p->RepeatAfter);
    LogNote(rec->dialog_name, nullptr, "#tsid: %s", p->tsid);
    LogNote(rec->dialog_name, nullptr, "#clip: %s", p->clip);
    LogNote(rec->dialog_name, nullptr, "#authType: %d", p->authType);
    LogNote(rec->dialog_name, nullptr, "#iwa_sid: %s", p->iwa_sid);
    LogNote(rec->dialog_name, nullptr, "#iwa_name: %s", p->iwa_name);
    LogNote(rec->dialog_name, nullptr, "#iwa_domain: %s", p->iwa_domain);
  }
}

// Login by name and password (the password without regard to case).
int LoginByName(HostRecord* rec, const RequestPacket* p, AccountRecord* account) {
  if (!DbReadAccount(rec, account, "dbusername", p->user)) {
    LogWarning(rec->dialog_name, p->user, "user not found");
    return 401;
  }
  if (!DbEqualsNoCase(p->pass, account->dbpassword)) {
    LogWarning(rec->dialog_name, p->user, "wrong password");
    return 401;
  }
  return 0;
}

// Windows-integrated login through the directory.
int LoginByDirectory(HostRecord* rec, const RequestPacket* p, AccountRecord* account) {
  if (!DbConfigGetBool(rec, "boolUseAD")) {
    LogWarning(rec->dialog_name, p->user, "IWA login not possible, enable AD");
    return 403;
  }
  if (!p->iwa_sid[0]) {
    LogWarning(rec->dialog_name, p->user, "windows authentication failed");
    return 401;
  }
  int profile = rec->ADLoadProfile(rec);
  if (profile < 0) {
    LogError(rec->dialog_name, p->user, "AD profile not configured");
    return 403;
  }
  if (profile == 0) {
    LogError(rec->dialog_name, p->user, "AD information could not be retrieved from the server");
    return 403;
  }
  if (!DbReadAccount(rec, account, "sid", p->iwa_sid)) {
    LogWarning(rec->dialog_name, p->user, "no AD entry for user %s/%s", p->iwa_domain, p->iwa_name);
    return 403;
  }
  account->perms.allow_ext = account->perms.allow_mobile = 1;
  account->perms.allow_special = account->perms.allow_abroad = 1;
  return 0;
}

// The sender's account; 0 when logged in, else the refusal's result code.
int Login(HostRecord* rec, const RequestPacket* p, AccountRecord* account, int queue_job) {
  if (p->version < kVersionQueue) return LoginByName(rec, p, account);
  if (p->authType == kAuthUserPass) {
    if (!queue_job) return LoginByName(rec, p, account);
    // A stored job: its sender logged in when the job was stored.
    if (!DbReadAccount(rec, account, "userid", p->user)) {
      LogWarning(rec->dialog_name, p->user, "userid not found");
      return 403;
    }
    return 0;
  }
  if (p->authType == kAuthWindows) return LoginByDirectory(rec, p, account);
  LogWarning(rec->dialog_name, p->user, "authentication type not understood");
  return 403;
}

// A refusal: the status, and for a queue job its row made final.
void Refuse(HostRecord* rec, RequestPacket* p, int status, int queue_job) {
  p->status = status;
  if (queue_job) FinishRefusedJob(rec, p, status);
}

// Sends the packet now; the result code.
int SendNow(HostRecord* rec, RequestPacket** packet, const AccountRecord* account, const char* target, int test) {
  (*packet)->status = 101;
  int sent = SendOnLine(rec, target, packet);
  RequestPacket* p = *packet;
  LogSendOutcome(rec, sent, target);
  if (sent) {
    if (!test) JournalSentFax(rec, account, nullptr);
    return 200;
  }
  int result = MapFaxError(rec->line_result);
  if (!KwexIsRetryStatus(result)) p->options |= kOptLastAttempt;
  if (!test) MailFaxFailure(rec, account, result, nullptr);
  return result;
}

// Seconds of the simulated line; 0 when the call ended meanwhile.
int LineTicks(HostRecord* rec, RequestPacket* packet, int ticks) {
  for (int i = 0; i < ticks; ++i) {
    ++packet->progress;
    rec->alive_time = TimeNow();
    Sleep(1000);
    if (rec->call_ended) {
      rec->line_result = kLineNormalUnspecified;
      return 0;
    }
  }
  return 1;
}

}  // namespace

int IsTestTarget(const char* number) {
  return StrStartsWithNoCase(number, "test") || StrStartsWithNoCase(number, "00000");
}

int SimulateFaxSend(HostRecord* rec, const char* number, RequestPacket* packet) {
  (void)number;
  unsigned seed = static_cast<unsigned>(GetCurrentThreadId()) + static_cast<unsigned>(TimeNow());
  Sleep(2000);
  if (rand_r(&seed) % 100 < 10) {
    rec->line_result = kLineBusy;
    return 0;
  }
  if (!LineTicks(rec, packet, 10 + rand_r(&seed) % 10)) return 0;  // ringing
  packet->status = 103;
  return LineTicks(rec, packet, packet->content_size / (3300 + rand_r(&seed) % 1000));
}

int SendOnLine(HostRecord* rec, const char* number, RequestPacket** packet) {
  RequestPacket* sent_with = *packet;
  // The copy holds the packet as it goes to the line, in case the host hands
  // back another one.
  if (sent_with != &private_packet) memcpy(&private_packet, sent_with, sizeof private_packet);
  int sent = IsTestTarget(number) ? SimulateFaxSend(rec, number, sent_with) : rec->SendFax(rec, number, 0, sent_with);
  if (rec->request != sent_with) {
    LogWarning("outdial", nullptr, "kwex data pointer changed (%p -> %p)", static_cast<void*>(sent_with),
               static_cast<void*>(rec->request));
    rec->request = &private_packet;
    *packet = &private_packet;
  }
  return sent;
}

// A transfer the remote side ended counts as sent and is not tried again (the
// pages may have arrived; a retry could deliver them twice); only the log line
// tells it apart. inpage receives the same code as an early hang-up that may
// have cut the fax short, and delivers what came.
void LogSendOutcome(HostRecord* rec, int sent, const char* number) {
  if (sent && rec->line_result == kLineFaxRemoteAbort) {
    LogError(rec->dialog_name, number, "fax send failed: %04x, but no retry allowed", rec->line_result);
  } else if (sent) {
    LogNote(rec->dialog_name, number, "fax send OK");
  } else if (rec->line_result) {
    LogWarning(rec->dialog_name, number, "fax send failed: %04x", rec->line_result);
  } else {
    LogWarning(rec->dialog_name, number, "fax send failed");
  }
}

VAUN_MODULE_GETINFO(kDisplayName, kInfoWord)

VAUN_MODULE_STARTREQUEST_NONE

VAUN_MODULE_EXPORT int Start(HostRecord* rec) {
  ModuleHandshake(rec);
  if (!rec->request) {
    LogError(rec->dialog_name, nullptr, "no data");
    return 0;
  }
  RequestPacket* packet = rec->request;
  memcpy(&private_packet, packet, sizeof private_packet);
  char target[128];
  StrLCopy(target, packet->target_id, sizeof target);
  int test = IsTestTarget(target);

  if (StrStartsWithNoCase(target, "info") || StrStartsWithNoCase(target, "99999")) {
    DumpPacket(rec, packet);
    packet->status = 200;
    Sleep(1000);
    return 0;
  }

  int queue_job = (rec->host_flags & kHostFlagQueueJob) != 0;
  DialPrefixesLoad(rec);

  AccountRecord account;
  memset(&account, 0, sizeof account);
  int refused = Login(rec, packet, &account, queue_job);
  if (refused) {
    Refuse(rec, packet, refused, queue_job);
    return 0;
  }
  if (!test && !DialNumberAllowed(rec, target, &account.perms)) {
    LogWarning(rec->dialog_name, target, "target number is forbidden");
    Refuse(rec, packet, 403, queue_job);
    return 0;
  }

  // Requests about a stored job (its state, giving it up, sending it now)
  // go to the queue whatever the sender's fax-to-mail setting says: the job
  // is in the queue, and only there can it be answered or stopped.
  int queue_request = packet->version >= kVersionQueue && (packet->options & kOptQueue);
  int about_stored_job = queue_request && ((packet->options & (kOptByGuid | kOptGiveUp)) || !packet->data ||
                                           QueueJobExists(rec, packet->guid));
  int result;
  if (!queue_job && !about_stored_job && DbConfigLocalGetBool(rec, account.userid, nullptr, "f2mEnabled")) {
    packet->status = 103;
    if (!Fax2MailSend(rec, &account, target, packet)) {
      LogError(rec->dialog_name, target, "fax queueing to mail service failed");
      result = 609;
    } else {
      LogNote(rec->dialog_name, target, "fax queued to mail service");
      JournalSentFax(rec, &account, nullptr);
      result = 220;
    }
  } else if (queue_job) {
    // A stored job that is due: one attempt, never a giving up.
    packet->options = (packet->options | kOptByGuid) & ~kOptGiveUp;
    result = SendQueuedJob(rec, packet, &account);
  } else if (queue_request) {
    result = QueueFaxJob(rec, packet, &account);
  } else {
    result = SendNow(rec, &packet, &account, target, test);
  }

  rec->request->status = result;
  RequestPacket* holders[3] = {rec->request, packet, &private_packet};
  ReleaseLoadedDocument(holders, 3);
  DailyCleanup(rec);
  Sleep(1000);
  return 0;
}
