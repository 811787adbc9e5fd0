// Message recording for the voice mailbox: records what a caller says after
// the beep, keeps it when it is a message (2 seconds or more once its silence
// is trimmed), stores an MP3 and an A-law WAV copy beside the 8 kHz PCM
// recording, journals it for every owner, notifies the owners (web job
// notification and mail) and gives the daily clean-up its chance.
//
// Settings read at each message (table config): boolNoMP3 (no MP3 copy),
// boolMailNotifyAlways (the owners get a mail also without a message).
#pragma once

#include <cstdint>

#include "runtime/contacts.h"
#include "runtime/hostrec.h"

// The journal result of a message taken by the voice mailbox.
#define RECORD_RESULT_ANSWERPHONE "Anrufbeantworter"
// Appended to the journal result of a message that could not be stored.
#define RECORD_RESULT_NOT_STORED ", nicht gespeichert"

// The recorder limits in seconds, shared by every recording of the process:
// the initial silence limit (silence that ends a recording not yet longer
// than it), the end silence limit (silence that ends a longer one) and the
// maximum length. All 0 until set; a recording with an initial limit of 0
// ends at once. The voice mailbox sets them from answerphone_timeout,
// answerphone_endtimeout and answerphone_maxtime before it records.
void RecorderSetLimits(int initial_s, int end_s, int max_s);
void RecorderGetLimits(int* initial_s, int* end_s, int* max_s);

// Waits in steps of 100 ms for the end of the recording the host is making:
// the call ends, max_s seconds have passed, or silence_ms reaches the silence
// limit (the initial one until the recording is longer than it, then the end
// one). Returns the milliseconds waited.
int RecorderWaitEnd(HostRecord* rec, int max_s);

// The recording's file name "<sortid>_<phone>_<tick>.pcm" (all numbers as 8
// hex digits), made safe as a file name. The phone number is shortened so
// that "/record/" and the whole name fit into 63 characters. 1 on success.
int RecordMessageName(char* out, int size, uint32_t sortid, const char* phone_int, uint32_t tick);

// Records the message of a call. sortid is the logfile row the caller wrote
// for the call (0: none, a pseudo-random number names the file and a new row
// is written); contacts are the count owners of the mailbox (at least one);
// mail_type goes to MailNotify, and -1 also writes the journal result
// "Anrufbeantworter".
void RecordMessage(HostRecord* rec, uint32_t sortid, const ContactRecord* contacts, int count, int mail_type);
