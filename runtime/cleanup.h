// The daily clean-up: removes the stored documents and recordings of old
// journal entries (received faxes, voice messages, sent faxes) and of entries
// marked 'todel', and marks their rows as deleted. It has no timer: the
// modules call it at the end of their work and the first call of a day does
// the work. The day of the next run is config label nextCleanup (whole days
// since 1970, UTC), shared by all modules and processes; without that row
// the clean-up never runs.
//
// Retention (table config, days, a kind is cleaned only when above 0):
// delInFaxDays (received faxes journaled as pdf, tif or sff: their .pdf,
// .tif, .sff and .png in [spool] fax.in and in the service's private folder
// of received faxes), delInMsgDays (voice messages journaled as mp3, wav or
// pcm: their .wav, .pcm and .mp3 in [tts] pcm_record), delOutFaxDays (sent
// faxes: their .pdf, .tif, .sff, .png and .report.pdf in [spool] fax.out).
// Rows marked 'todel' lose the files of both received faxes and messages.
// Files are deleted only inside these configured folders (a folder setting
// without a trailing separator gets one): a kind whose folder is not
// configured is left for a later day (rows marked 'todel' wait for both
// fax.in and pcm_record), a row without a record is skipped, and a record
// name holding a path separator has its row marked but no file deleted.
// Several owners' rows may share one record: each row is marked on its own
// (record and userid), and the files go only with the last row that refers
// to them.
//
// The rows due are found through the journal's indexes and marked in one
// transaction; only once the marks are committed are the files deleted, so
// the work follows the rows that are due, not the size of the journal.
#pragma once

#include <cstdint>

#include "runtime/hostrec.h"

void DailyCleanup(HostRecord* rec);

// 1 when a journal row of that sortid (the complement of its Unix time as
// hex digits) is older than the limit (seconds since 1970). An empty or
// unreadable sortid is never old, nor is any row when the limit is 0 or less.
int CleanupRowIsOld(const char* sortid, int64_t limit);
