// Message recording: the wait for the end of a recording, the copies, the
// journal rows and the notices of one message.
#include "runtime/recording.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/random.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/win32.h"
#include "runtime/audio.h"
#include "runtime/cleanup.h"
#include "runtime/dbconfig.h"
#include "runtime/dbrecords.h"
#include "runtime/jobnotify.h"
#include "runtime/notifymail.h"
#include "runtime/prompts.h"

namespace {

std::atomic<int> initial_limit{0};
std::atomic<int> end_limit{0};
std::atomic<int> max_length{0};

const char kRecordFolder[] = "/record/";
const int kPathLimit = 63;           // virtual path and file name
const long kBytesPerSecond = 16000;  // of the recording
const int kMinSeconds = 2;           // shorter is no message

// Makes a copy of the recording beside it with another extension; its path
// goes into out. 1 when the copy was written.
int MakeCopy(const char* source, const char* ext, AudioType type, char* out, int size) {
  StrLCopy(out, source, size);
  ReplaceExtension(out, size, ext);
  return AudioConvertFile(out, type, source, kAudioPcm8k);
}

void MailOwners(HostRecord* rec, const ContactRecord* contacts, int count, const char* attachment, int type,
                int seconds) {
  const char* files[1] = {attachment};
  MailNotify(rec, contacts, count, attachment ? files : nullptr, attachment ? 1 : 0, nullptr, type, seconds);
}

}  // namespace

void RecorderSetLimits(int initial_s, int end_s, int max_s) {
  initial_limit = initial_s;
  end_limit = end_s;
  max_length = max_s;
}

void RecorderGetLimits(int* initial_s, int* end_s, int* max_s) {
  if (initial_s) *initial_s = initial_limit;
  if (end_s) *end_s = end_limit;
  if (max_s) *max_s = max_length;
}

int RecorderWaitEnd(HostRecord* rec, int max_s) {
  // Milliseconds in 64 bits: a large setting must not wrap into a negative
  // limit that would end every recording at once.
  int64_t limit = static_cast<int64_t>(initial_limit.load()) * 1000;
  int64_t end_ms = static_cast<int64_t>(end_limit.load()) * 1000;
  int64_t max_ms = static_cast<int64_t>(max_s) * 1000;
  int64_t elapsed = 0;
  if (limit <= 0) return 0;
  for (;;) {
    if (rec->call_ended) break;
    Sleep(100);
    elapsed += 100;
    if (elapsed > limit) limit = end_ms;
    if (elapsed >= max_ms) break;
    if (rec->silence_ms >= limit) break;
  }
  return static_cast<int>(elapsed);
}

int RecordMessageName(char* out, int size, uint32_t sortid, const char* phone_int, uint32_t tick) {
  // "/record/" + 8 + '_' + phone + '_' + 8 + ".pcm" within the path limit:
  // cutting the finished name instead would lose the tick and the
  // extension that the copies and the clean-up rely on.
  constexpr int fixed = static_cast<int>(sizeof kRecordFolder - 1) + 8 + 1 + 1 + 8 + 4;
  char phone[kPathLimit - fixed + 1];
  StrLCopy(phone, phone_int ? phone_int : "", sizeof phone);
  char name[kPathLimit + 1];
  snprintf(name, sizeof name, "%08x_%s_%08x.pcm", sortid, phone, tick);
  SanitizeFileName(name);
  return StrLCopy(out, name, size) < size ? 1 : 0;
}

void RecordMessage(HostRecord* rec, uint32_t sortid, const ContactRecord* contacts, int count, int mail_type) {
  if (!rec) return;
  if (!contacts || count < 1) {
    LogError(rec->dialog_name, nullptr, "message recording without a mailbox owner");
    return;
  }
  int always = DbConfigGetBool(rec, "boolMailNotifyAlways");
  // The caller hung up before the beep: nothing to record, no clean-up.
  if (rec->call_ended) {
    if (always) MailOwners(rec, contacts, count, nullptr, mail_type, 0);
    return;
  }
  int no_mp3 = DbConfigGetBool(rec, "boolNoMP3");

  // The message's name and path; the recording starts.
  uint32_t name_id = sortid;
  if (!name_id) RandomBytes(&name_id, sizeof name_id);
  char name[kPathLimit + 1];
  RecordMessageName(name, sizeof name, name_id, contacts[0].phone_int, GetTickCount());
  char path[kPathLimit + 1];
  StrLCopy(path, kRecordFolder, sizeof path);
  StrLCat(path, name, sizeof path);
  rec->SayWait(rec);
  // The host names the file it records into in record_path; a path left
  // from an earlier recording must never be taken for this one.
  rec->record_path[0] = 0;
  rec->RecordStart(rec, path, 0);
  rec->silence_ms = 0;
  bool recording = rec->record_path[0] != 0;
  if (!recording) LogError(rec->dialog_name, path, "recording could not be started");

  // Wait for the end of the message, stop, thank the caller.
  if (recording) RecorderWaitEnd(rec, max_length);
  if (recording) rec->RecordStop(rec);
  PromptPlay(rec, "p_thankyou", 500);

  // A recording the host could not start or write is a message lost, not a
  // caller who left none: it is journaled and mailed as not stored.
  bool lost = !recording || !FileExists(rec->record_path);
  if (lost) {
    LogError(rec->dialog_name, nullptr, "the message of caller '%s' could not be recorded and is not stored",
             rec->calling_number);
    char result[64];
    StrLCopy(result, RECORD_RESULT_ANSWERPHONE, sizeof result);
    StrLCat(result, RECORD_RESULT_NOT_STORED, sizeof result);
    for (int i = 0; i < count; ++i) {
      uint32_t row = DbWriteLogfile(rec, i == 0 ? sortid : 0, &contacts[i], result, nullptr, 0);
      char row_text[16];
      snprintf(row_text, sizeof row_text, "%08x", row);
      JobNotify(rec, row_text, contacts[i].userid, 0);
    }
    MailNotifyNote(rec, contacts, count, nullptr, 0, nullptr, mail_type, 0, kMailNoteMessageNotStored);
    DailyCleanup(rec);
    rec->SayWait(rec);
    return;
  }

  // Trim and measure; a short recording is no message.
  char stored[sizeof rec->record_path] = "";
  char journal[sizeof rec->record_path] = "";
  long seconds = 0;
  if (recording) {
    if (!AudioClipSilence(rec->record_path, kAudioPcm8k, -1))
      LogWarning(rec->dialog_name, rec->record_path, "silence not trimmed");
    seconds = FileGetSize(rec->record_path) / kBytesPerSecond;
    if (seconds < kMinSeconds) {
      DeleteFileA(rec->record_path);
      recording = false;
    }
  }

  if (recording) {
    // The copies; the stored message is the MP3, else the WAV copy.
    char mp3[sizeof rec->record_path];
    char wav[sizeof rec->record_path];
    int have_mp3 = 0;
    if (!no_mp3) {
      have_mp3 = MakeCopy(rec->record_path, ".mp3", kAudioMp316k, mp3, sizeof mp3);
      if (!have_mp3) LogWarning(rec->dialog_name, rec->record_path, "can't convert to mp3: codec missing?");
    }
    int have_wav = MakeCopy(rec->record_path, ".wav", kAudioAlaw8k, wav, sizeof wav);
    if (!have_wav) LogError(rec->dialog_name, rec->record_path, "can't convert to wav");
    if (have_mp3) {
      StrLCopy(stored, mp3, sizeof stored);
    } else if (have_wav) {
      StrLCopy(stored, wav, sizeof stored);
    }
    // Without any copy the recording itself is journaled, so the owner
    // still finds the message in the mailbox, which plays the recording.
    StrLCopy(journal, PathFileName(stored[0] ? stored : rec->record_path), sizeof journal);

    // One journal row per owner: the caller's row for the first, new
    // rows for the others; each owner's web front end is told.
    const char* result = mail_type == -1 ? RECORD_RESULT_ANSWERPHONE : nullptr;
    for (int i = 0; i < count; ++i) {
      uint32_t row = DbWriteLogfile(rec, i == 0 ? sortid : 0, &contacts[i], result, journal, 0);
      char row_text[16];
      snprintf(row_text, sizeof row_text, "%08x", row);
      JobNotify(rec, row_text, contacts[i].userid, 0);
    }
  }

  // The mail: with the stored copy attached, or only under
  // boolMailNotifyAlways without a message. Without any copy the mailbox
  // holds the recording itself: the mail attaches that, so it tells of the
  // message the owner finds, not of a caller who left none.
  if (recording) {
    MailOwners(rec, contacts, count, stored[0] ? stored : rec->record_path, mail_type, static_cast<int>(seconds));
  } else if (always) {
    MailOwners(rec, contacts, count, nullptr, mail_type, 0);
  }

  // The daily clean-up, then the queued prompts are played out.
  DailyCleanup(rec);
  rec->SayWait(rec);
}
