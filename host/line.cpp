// The simulated line of a call: output, keys, recordings, the caller's
// hang-up, outgoing calls, connections and fax sends, all driven by the line
// script (HostLine) and timed on the platform clock. On the simulated clock a
// wait advances the clock at once, so minutes of a dialog take milliseconds.
#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/strutil.h"
#include "host/host_internal.h"
#include "imaging/fax.h"
#include "imaging/sff.h"
#include "imaging/tiffpages.h"

namespace {

int64_t NowMs() { return PlatformTimeNowMs(); }

int64_t Elapsed(const HostState* st) { return NowMs() - st->call_begin_ms; }

// The answer of the n-th use of a list: its entry, the last one repeated, or
// the default when the list is empty.
HostLineAnswer TakeAnswer(const std::vector<HostLineAnswer>& list, size_t* used) {
  HostLineAnswer a;
  if (!list.empty()) a = list[*used < list.size() ? *used : list.size() - 1];
  ++*used;
  return a;
}

// The time (since the call began) of the next line event after now: a key or
// the caller's hang-up; -1 when none is to come.
int64_t NextEvent(const Host* host) {
  const HostState* st = host->state;
  int64_t next = -1;
  if (st->next_timed_key < st->timed_keys.size()) next = st->timed_keys[st->next_timed_key].at_ms;
  if (!st->hung_up && st->script.hangup_at_ms >= 0 && (next < 0 || st->script.hangup_at_ms < next)) {
    next = st->script.hangup_at_ms;
  }
  return next;
}

// Waits up to ms on the platform clock, in steps that end at the line's
// events. Stops early when the call ends, or when a key is there and
// stop_on_key is set. Returns the milliseconds waited.
int64_t LineWait(Host* host, int64_t ms, bool stop_on_key) {
  HostState* st = host->state;
  int64_t start = NowMs();
  int64_t end = start + ms;
  for (;;) {
    HostLineCatchUp(host);
    if (st->rec && st->rec->call_ended) break;
    if (stop_on_key && !st->keys.empty()) break;
    int64_t now = NowMs();
    if (now >= end) break;
    int64_t step = end - now;
    int64_t next = NextEvent(host);
    if (next >= 0) {
      int64_t until = st->call_begin_ms + next - now;
      if (until <= 0) until = 1;
      if (until < step) step = until;
    }
    if (PlatformClockIsSimulated()) {
      // Whichever thread drives the simulated clock, the line's wait moves it.
      PlatformClockAdvance(step);
    } else {
      // Real time: wake up now and then, so a key typed ahead is seen soon.
      Sleep(static_cast<DWORD>(step > 50 ? 50 : step));
    }
  }
  return NowMs() - start;
}

// Writes the recording: 16-bit linear PCM, 8 kHz, mono: a tone while the
// caller speaks, then silence. Written under a temporary name and renamed.
bool WriteRecording(const std::string& path, int64_t total_ms, int64_t speech_ms) {
  int64_t samples = total_ms * 8;
  int64_t speech = (speech_ms < total_ms ? speech_ms : total_ms) * 8;
  std::string data;
  data.reserve(static_cast<size_t>(samples > 0 ? samples : 0) * 2);
  for (int64_t i = 0; i < samples; ++i) {
    int16_t v = i < speech ? static_cast<int16_t>(8000 * sin(2 * M_PI * 440 * static_cast<double>(i) / 8000)) : 0;
    data += static_cast<char>(v & 0xFF);
    data += static_cast<char>((v >> 8) & 0xFF);
  }
  return FileWriteAll(path.c_str(), data.data(), static_cast<int>(data.size())) != 0;
}

std::string KeyText(char key) {
  if (!key) return "0";
  return std::string("'") + key + "'";
}

int SlotSay(HostRecord* rec, const char* text) {
  Host* host = HostCurrent();
  HostState* st = host->state;
  std::lock_guard<std::recursive_mutex> lock(st->mu);
  HostLineCatchUp(host);
  int ok = text && *text && !rec->call_ended ? 1 : 0;
  if (ok) {
    if (text[0] == '@') {
      st->say_queued_ms += atoi(text + 1);
    } else {
      st->say_queued_ms += st->script.say_ms_per_prompt;
    }
  }
  HostTrace("Say(rec, " + HostQuote(text) + HostFormat(") = %d", ok));
  return ok;
}

int SlotSetVolume(HostRecord*, int percent) {
  HostTrace(HostFormat("SetVolume(rec, %d)", percent));
  return 0;
}

int SlotSayWait(HostRecord*) {
  Host* host = HostCurrent();
  HostState* st = host->state;
  std::lock_guard<std::recursive_mutex> lock(st->mu);
  int64_t queued = st->say_queued_ms;
  st->say_queued_ms = 0;
  int64_t waited = queued > 0 ? LineWait(host, queued, false) : 0;
  HostTrace(waited ? HostFormat("SayWait(rec)  -- %lld ms", static_cast<long long>(waited)) : "SayWait(rec)");
  return 0;
}

char SlotGetKey(HostRecord* rec, int timeout_ms) {
  Host* host = HostCurrent();
  HostState* st = host->state;
  std::lock_guard<std::recursive_mutex> lock(st->mu);
  int64_t start = NowMs();
  HostLineCatchUp(host);
  // The output queued so far plays first; a key pressed meanwhile ends it.
  if (st->keys.empty() && st->say_queued_ms > 0 && !rec->call_ended) LineWait(host, st->say_queued_ms, true);
  st->say_queued_ms = 0;
  if (st->keys.empty() && timeout_ms > 0 && !rec->call_ended) LineWait(host, timeout_ms, true);
  char key = 0;
  if (!st->keys.empty()) {
    key = st->keys[0];
    st->keys.erase(0, 1);
  }
  int64_t waited = NowMs() - start;
  std::string line = HostFormat("GetKey(rec, %d) = ", timeout_ms) + KeyText(key);
  if (waited) line += HostFormat("  -- after %lld ms", static_cast<long long>(waited));
  HostTrace(line);
  return key;
}

int SlotClearKeys(HostRecord*) {
  Host* host = HostCurrent();
  std::lock_guard<std::recursive_mutex> lock(host->state->mu);
  HostLineCatchUp(host);
  std::string dropped = host->state->keys;
  host->state->keys.clear();
  HostTrace(dropped.empty() ? "ClearKeys(rec)" : "ClearKeys(rec)  -- dropped " + HostQuote(dropped.c_str()));
  return 0;
}

int SlotRecordStart(HostRecord* rec, const char* path, int reserved) {
  Host* host = HostCurrent();
  HostState* st = host->state;
  std::lock_guard<std::recursive_mutex> lock(st->mu);
  HostLineCatchUp(host);
  std::string line = "RecordStart(rec, " + HostQuote(path) + HostFormat(", %d)", reserved);
  const char* prefix = "/record/";
  const char* name = path && strncasecmp(path, prefix, strlen(prefix)) == 0 ? path + strlen(prefix) : nullptr;
  // Only a plain file name inside the record folder is recorded into.
  if (!name || !*name || strchr(name, '/') || strchr(name, '\\') || strstr(name, "..")) {
    HostTrace(line + "  -- refused: not a file in /record/");
    return 0;
  }
  std::string folder = HostRecordFolder(host);
  st->recording = true;
  st->record_file = folder + name;
  st->record_begin_ms = NowMs();
  HostRecording r;
  if (!st->script.recordings.empty()) {
    size_t i =
        st->recordings_used < st->script.recordings.size() ? st->recordings_used : st->script.recordings.size() - 1;
    r = st->script.recordings[i];
  }
  ++st->recordings_used;
  st->record_speech_ms = r.speech_ms;
  StrLCopy(rec->record_path, st->record_file.c_str(), sizeof rec->record_path);
  rec->silence_ms = 0;
  HostTrace(line + "  -- " + st->record_file);
  return 0;
}

// Ends the recording in progress at end_ms and writes it; the trace line
// tells what was recorded.
void FinishRecording(HostState* st, int64_t end_ms, const std::string& what) {
  st->recording = false;
  int64_t total = end_ms - st->record_begin_ms;
  if (total < 0) total = 0;
  bool ok = WriteRecording(st->record_file, total, st->record_speech_ms);
  int64_t speech = st->record_speech_ms < total ? st->record_speech_ms : total;
  HostTrace(what + HostFormat("  -- %lld ms recorded, %lld ms speech", static_cast<long long>(total),
                              static_cast<long long>(speech)) +
            (ok ? "" : ", cannot write " + st->record_file));
}

int SlotRecordStop(HostRecord* rec) {
  Host* host = HostCurrent();
  HostState* st = host->state;
  std::lock_guard<std::recursive_mutex> lock(st->mu);
  HostLineCatchUp(host);
  if (!st->recording) {
    HostTrace("RecordStop(rec)  -- no recording");
    return 0;
  }
  FinishRecording(st, NowMs(), "RecordStop(rec)");
  (void)rec;
  return 0;
}

int SlotHangUp(HostRecord* rec) {
  Host* host = HostCurrent();
  std::lock_guard<std::recursive_mutex> lock(host->state->mu);
  HostLineCatchUp(host);
  rec->call_ended = 1;
  HostTrace("HangUp(rec)");
  return 0;
}

int SlotRejectCall(HostRecord* rec) {
  Host* host = HostCurrent();
  std::lock_guard<std::recursive_mutex> lock(host->state->mu);
  rec->call_ended = 1;
  HostTrace("RejectCall(rec)");
  return 0;
}

int SlotMakeCall(HostRecord* rec, int r1, const char* number, int r2) {
  Host* host = HostCurrent();
  HostState* st = host->state;
  std::lock_guard<std::recursive_mutex> lock(st->mu);
  HostLineAnswer a = TakeAnswer(st->script.make_calls, &st->make_calls_used);
  if (a.duration_ms > 0) LineWait(host, a.duration_ms, false);
  rec->line_result = a.line_result;
  int result = a.result ? 1 : 0;
  HostTrace(HostFormat("MakeCall(rec, %d, ", r1) + HostQuote(number) +
            HostFormat(", %d) = %d  -- line_result 0x%04X", r2, result, a.line_result));
  return result;
}

int SlotConnectCall(HostRecord* rec, const char* number, int reserved, int timeout_s) {
  Host* host = HostCurrent();
  HostState* st = host->state;
  std::lock_guard<std::recursive_mutex> lock(st->mu);
  HostLineAnswer a = TakeAnswer(st->script.connects, &st->connects_used);
  int64_t wait = a.duration_ms;
  if (wait > int64_t(timeout_s) * 1000 && timeout_s > 0) wait = int64_t(timeout_s) * 1000;
  if (wait > 0) LineWait(host, wait, false);
  int result = a.result && !rec->call_ended ? 1 : 0;
  std::string line =
      "ConnectCall(rec, " + HostQuote(number) + HostFormat(", %d, %d) = %d", reserved, timeout_s, result);
  // The line's result of this operation, as after MakeCall.
  rec->line_result = a.line_result;
  if (a.line_result) line += HostFormat("  -- line_result 0x%04X", a.line_result);
  if (!result) {
    rec->connect_cause = a.connect_cause;
    rec->abort_code = rec->call_ended ? -1 : a.abort_code;
    // The first party hung up: the call is over.
    if (rec->abort_code == -1) rec->call_ended = 1;
    line += HostFormat("%s connect_cause 0x%04X, abort_code %d", a.line_result ? "," : "  --", rec->connect_cause,
                       rec->abort_code);
  }
  HostTrace(line);
  return result;
}

int SlotSendFax(HostRecord* rec, const char* number, int reserved, RequestPacket* packet) {
  Host* host = HostCurrent();
  HostState* st = host->state;
  std::lock_guard<std::recursive_mutex> lock(st->mu);
  HostLineAnswer a = TakeAnswer(st->script.fax_sends, &st->fax_sends_used);
  if (a.duration_ms > 0) LineWait(host, a.duration_ms, false);
  int result = a.result ? 1 : 0;
  rec->line_result = a.line_result;
  rec->fax_bit_rate = static_cast<uint16_t>(a.bit_rate);
  rec->fax_fine_mode = static_cast<uint16_t>(a.fine_mode);
  rec->fax_extra = static_cast<uint16_t>(a.extra);
  // The line counts the document's pages from its structure.
  int pages = packet ? DocPageCount(packet->data, packet->content_size) : -1;
  int sent_pages = pages > 0 ? pages : 1;
  rec->fax_pages_sent = static_cast<uint16_t>(a.pages_sent >= 0 ? a.pages_sent : result ? sent_pages : 0);
  StrLCopy(rec->remote_station_id, a.remote_station_id.c_str(), sizeof rec->remote_station_id);
  std::string line = "SendFax(rec, " + HostQuote(number) + HostFormat(", %d, packet) = %d", reserved, result);
  if (packet) {
    line += HostFormat("  -- %d bytes, ", packet->content_size) +
            (pages >= 0                                 ? HostFormat("%d pages, ", pages)
             : packet->data && packet->content_size > 0 ? std::string("document unreadable, ")
                                                        : std::string()) +
            "target " + HostQuote(packet->target_id);
  }
  line += HostFormat(", line_result 0x%04X", a.line_result);
  if (a.replace_request && packet) {
    // The host hands the module a packet of its own in place of the one sent.
    RequestPacket* copy = static_cast<RequestPacket*>(calloc(1, sizeof(RequestPacket)));
    if (copy) {
      memcpy(copy, packet, sizeof *copy);
      st->allocations.push_back(copy);
      rec->request = copy;
      line += ", request replaced";
    }
  }
  HostTrace(line);
  return result;
}

void SleepObserver(void* context) {
  Host* host = static_cast<Host*>(context);
  if (host && host == HostCurrent() && host->state->run_thread == std::this_thread::get_id()) HostLineCatchUp(host);
}

}  // namespace

void HostLineCatchUp(Host* host) {
  if (!host) return;
  HostState* st = host->state;
  std::lock_guard<std::recursive_mutex> lock(st->mu);
  HostRecord* rec = st->rec;
  if (!rec) return;
  int64_t elapsed = Elapsed(st);
  while (st->next_timed_key < st->timed_keys.size() && st->timed_keys[st->next_timed_key].at_ms <= elapsed) {
    st->keys += st->timed_keys[st->next_timed_key].key;
    ++st->next_timed_key;
  }
  if (!st->hung_up && st->script.hangup_at_ms >= 0 && elapsed >= st->script.hangup_at_ms) {
    st->hung_up = true;
    if (!rec->call_ended) {
      rec->call_ended = 1;
      HostTrace(HostFormat("-- the caller hangs up at %lld ms", static_cast<long long>(st->script.hangup_at_ms)));
    }
  }
  if (st->recording) {
    int64_t silence = NowMs() - st->record_begin_ms - st->record_speech_ms;
    rec->silence_ms = static_cast<int32_t>(silence > 0 ? silence : 0);
  }
}

void HostLineBegin(Host* host, HostRecord* rec, const HostLine& line) {
  HostState* st = host->state;
  std::lock_guard<std::recursive_mutex> lock(st->mu);
  st->script = line;
  st->rec = rec;
  st->call_begin_ms = NowMs();
  st->run_thread = std::this_thread::get_id();
  st->keys = st->script.keys_ahead;
  st->timed_keys = st->script.keys;
  std::stable_sort(st->timed_keys.begin(), st->timed_keys.end(),
                   [](const HostTimedKey& a, const HostTimedKey& b) { return a.at_ms < b.at_ms; });
  st->next_timed_key = 0;
  st->hung_up = false;
  st->recordings_used = st->make_calls_used = st->connects_used = st->fax_sends_used = 0;
  st->say_queued_ms = 0;
  st->recording = false;
  rec->call_start = static_cast<int32_t>(PlatformTimeNow());
}

void HostLineEnd(Host* host) {
  HostState* st = host->state;
  std::lock_guard<std::recursive_mutex> lock(st->mu);
  HostLineCatchUp(host);
  if (!st->recording) return;
  // A recording still open when the module returns ends with the call: at
  // the caller's hang-up, or now.
  int64_t end = NowMs();
  if (st->hung_up && st->call_begin_ms + st->script.hangup_at_ms < end) end = st->call_begin_ms + st->script.hangup_at_ms;
  FinishRecording(st, end, "-- the host ends the recording with the call");
}

void HostLineSetObserver(Host* host) {
  if (host) {
    PlatformClockSetSleepObserver(SleepObserver, host);
  } else {
    PlatformClockSetSleepObserver(nullptr, nullptr);
  }
}

void HostLineSlots(HostRecord* rec) {
  rec->HangUp = SlotHangUp;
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
  rec->SendFax = SlotSendFax;
}
