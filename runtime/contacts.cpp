/*
 * Reads contacts from table contact or from the directory, finds them by internal or fax number,
 * and builds their display names and spoken prompts. ContactRead queries one row, and an id
 * beginning with "S-1-" is then filled through ContactFromDirectory. Directory access needs the
 * field-to-attribute map in ad_map. AdAttributesLoad builds that map once under ad_lock and
 * publishes it through ad_loaded. ContactsByNumber fills the table matches first and passes the
 * remaining capacity to ContactsSearchDirectory.
 */
#include "runtime/contacts.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/strutil.h"
#include "platform/win32.h"
#include "runtime/dbconfig.h"
#include "runtime/prompts.h"
#include "runtime/sqlutil.h"

namespace {

// The attribute map. It is written only under the lock by the load that
// succeeds, and read only after `loaded` was seen set.
std::mutex ad_lock;
// Stored with release only after ad_map is complete, and loaded with acquire by readers. A reader
// that sees true therefore also sees the whole map.
std::atomic<bool> ad_loaded{false};
// Allocated by AdAttributesLoad and deleted by AdAttributesUnload; it is nullptr while not loaded.
std::map<std::string, std::string>* ad_map = nullptr;

bool Present(const char* text) { return text && *text; }

// Asks the directory for one attribute into a field, always terminated.
int GetAttribute(HostRecord* rec, const char* object_id, const char* attribute, char* field, int size) {
  int found = rec->ADGetAttribute(rec, object_id, attribute, field, size);
  // Forces termination even when the directory filled all size bytes, so size must be at least 1.
  field[size - 1] = 0;
  return found;
}

// The column name is the stringized field name, so each field copied this way must have the same
// name as its column. The test expects an overlong value to be logged and to leave the field
// empty.
#define VAUN_COPY(col) DbCopyField(out->col, sizeof out->col, rec->ODBCGetText(cursor, #col))
// The test expects both 'YES' and 'yes' to give 1.
#define VAUN_FLAG(col) out->col = DbIsYes(rec->ODBCGetText(cursor, #col))

void ReadContactRow(HostRecord* rec, int cursor, ContactRecord* out) {
  VAUN_COPY(userid);
  VAUN_COPY(contactid);
  VAUN_COPY(parentid);
  VAUN_COPY(gender);
  VAUN_COPY(title1);
  VAUN_COPY(title2);
  VAUN_COPY(firstname1);
  VAUN_COPY(firstname2);
  VAUN_COPY(lastname1);
  VAUN_COPY(lastname2);
  VAUN_COPY(department);
  VAUN_COPY(phone_int);
  VAUN_COPY(phone_ext);
  VAUN_COPY(phone_fax);
  VAUN_COPY(email);
  VAUN_FLAG(away);
  VAUN_FLAG(visible);
  VAUN_FLAG(used);
  VAUN_FLAG(deny_msg);
}

#undef VAUN_COPY
#undef VAUN_FLAG

// Room for a contactid taken from a row: ContactRead's statement holds at
// most 511 characters, so no longer id can be looked up.
constexpr int kRowIdSize = 512;

// The current row's contactid into id when it is not empty (a copy, so it
// stays valid while ContactRead runs its own query).
bool RowContactId(HostRecord* rec, int cursor, char* id) {
  const char* text = rec->ODBCGetText(cursor, "contactid");
  return Present(text) && DbCopyField(id, kRowIdSize, text);
}

// Both callers pass a fixed column name, which goes into the SQL text as given.
int ContactsByNumber(HostRecord* rec, ContactRecord* out, int capacity, const char* number, const char* column) {
  if (!Present(number)) return 0;
  char sql[512];
  if (!SqlFormat(sql, sizeof sql, "SELECT * FROM contact WHERE %s = '%s' AND used = 'yes'", column, number)) return 0;
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return 0;
  int count = 0;
  if (capacity > 0) {
    while (count < capacity && rec->ODBCFetch(cursor)) {
      char contactid[kRowIdSize];
      // Rows with an empty contactid are skipped without taking a slot.
      if (!RowContactId(rec, cursor, contactid)) continue;
      // When ContactRead rejects a row, such as a security id the directory does not know,
      // out[count] is overwritten by the next row.
      if (ContactRead(rec, &out[count], contactid)) ++count;
    }
  }
  rec->ODBCClose(cursor);
  // When the table filled every slot, the directory is not searched.
  if (capacity - count <= 0) return count;
  // Example: capacity 8 with one table match leaves 7 slots. These are filled from out[1] on with
  // directory objects whose attribute for the same column has the number.
  return count + ContactsSearchDirectory(rec, out + count, capacity - count, column, number);
}

// Copies a field into a 256-character buffer and replaces it by its spoken form.
void SpokenForm(HostRecord* rec, const char* field, char* buf, int size) {
  StrLCopy(buf, field, size);
  SoundslikeLookup(rec, buf, size);
}

// word holds 256 characters plus the terminator, and StrLCat cuts text at size.
void AppendSpoken(HostRecord* rec, char* text, int size, const char* field) {
  char word[257];
  SpokenForm(rec, field, word, sizeof word);
  StrLCat(text, word, size);
}

}  // namespace

// The prefix test is case-sensitive, so "s-1-5" gives 0.
int IsWindowsSid(const char* text) { return text && strncmp(text, "S-1-", 4) == 0 ? 1 : 0; }

int ContactRead(HostRecord* rec, ContactRecord* out, const char* contactid) {
  // The record is cleared first, so a table miss leaves an empty record.
  memset(out, 0, sizeof *out);
  if (!contactid) contactid = "";
  char sql[512];
  if (!SqlFormat(sql, sizeof sql, "SELECT * FROM contact WHERE contactid = '%s' AND used = 'yes'", contactid)) return 0;
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return 0;
  int result = 0;
  if (rec->ODBCFetch(cursor)) {
    ReadContactRow(rec, cursor, out);
    result = 1;
  }
  rec->ODBCClose(cursor);
  // For a security id the directory decides. A table row the directory does not know yields 0, and
  // a directory object with no table row yields 1.
  if (IsWindowsSid(contactid)) return ContactFromDirectory(rec, out, contactid);
  return result;
}

int ContactsByPhone(HostRecord* rec, ContactRecord* out, int capacity, const char* number) {
  return ContactsByNumber(rec, out, capacity, number, "phone_int");
}

int ContactsByFax(HostRecord* rec, ContactRecord* out, int capacity, const char* number) {
  return ContactsByNumber(rec, out, capacity, number, "phone_fax");
}

int AdAttributesLoad(HostRecord* rec) {
  if (ad_loaded.load(std::memory_order_acquire)) return 1;
  std::lock_guard<std::mutex> guard(ad_lock);
  // Checked again under the lock, so two threads that both saw false load the map only once.
  if (ad_loaded.load(std::memory_order_relaxed)) return 1;
  int cursor = rec->ODBCQuery(rec, "SELECT * FROM ad_attributes");
  if (cursor == -1) return 0;  // not marked loaded: the next use tries again
  auto* map = new std::map<std::string, std::string>;
  // Rows with an empty attrib are skipped, so their field stays unmapped. For a repeated key the
  // later fetched row wins, and a null key is stored as the empty key.
  while (rec->ODBCFetch(cursor)) {
    const char* attrib = rec->ODBCGetText(cursor, "attrib");
    if (!Present(attrib)) continue;
    const char* key = rec->ODBCGetText(cursor, "key");
    (*map)[key ? key : ""] = attrib;
  }
  rec->ODBCClose(cursor);
  // The map is published before the flag is set, to pair with the acquire loads in the readers.
  ad_map = map;
  ad_loaded.store(true, std::memory_order_release);
  return 1;
}

void AdAttributesUnload(void) {
  std::lock_guard<std::mutex> guard(ad_lock);
  // After this, readers see the map as not loaded, and the next AdAttributesLoad reads the table
  // again.
  ad_loaded.store(false, std::memory_order_release);
  delete ad_map;
  ad_map = nullptr;
}

const char* AdAttributeName(const char* field) {
  if (!field || !ad_loaded.load(std::memory_order_acquire)) return "";
  auto it = ad_map->find(field);
  // The returned text lives in ad_map until AdAttributesUnload deletes it. The lookup is exact and
  // case-sensitive.
  return it == ad_map->end() ? "" : it->second.c_str();
}

int ContactFromDirectory(HostRecord* rec, ContactRecord* out, const char* object_id) {
  if (!AdAttributesLoad(rec)) return 0;
  // Objects whose objectSid cannot be read are not contacts.
  if (!GetAttribute(rec, object_id, "objectSid", out->userid, sizeof out->userid)) return 0;
  GetAttribute(rec, object_id, "objectSid", out->contactid, sizeof out->contactid);
// Each field is fetched under the attribute mapped to its name. An unmapped field passes "" as the
// attribute.
#define VAUN_ATTR(f) GetAttribute(rec, object_id, AdAttributeName(#f), out->f, sizeof out->f)
  VAUN_ATTR(gender);
  VAUN_ATTR(title1);
  VAUN_ATTR(title2);
  VAUN_ATTR(firstname1);
  VAUN_ATTR(firstname2);
  VAUN_ATTR(lastname1);
  VAUN_ATTR(lastname2);
  VAUN_ATTR(department);
  VAUN_ATTR(phone_int);
  VAUN_ATTR(phone_ext);
  VAUN_ATTR(phone_fax);
  VAUN_ATTR(email);
#undef VAUN_ATTR
  // Directory contacts are marked visible and used, while away and deny_msg keep whatever they
  // held.
  out->visible = 1;
  out->used = 1;
  return 1;
}

int ContactsSearchDirectory(HostRecord* rec, ContactRecord* out, int capacity, const char* field, const char* value) {
  if (capacity <= 0 || !AdAttributesLoad(rec)) return 0;
  const char* attribute = AdAttributeName(field);
  if (!*attribute) return 0;
  char* entries = static_cast<char*>(calloc(capacity, kADObjectIdSize));
  if (!entries) return 0;
  int n = rec->ADSearch(rec, entries, capacity, attribute, value ? value : "");
  // The count ADSearch returns is clamped so the loop stays inside the capacity slots.
  if (n > capacity) n = capacity;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    char* entry = entries + i * kADObjectIdSize;
    entry[kADObjectIdSize - 1] = 0;
    // Objects without a readable objectSid are skipped, and their slot is reused.
    if (ContactFromDirectory(rec, &out[count], entry)) ++count;
  }
  free(entries);
  return count;
}

// rec is unused. Each part keeps its trailing blank, so a title alone gives "Prof. ", and StrLCat
// cuts the text at size.
char* ContactDisplayName(HostRecord*, const ContactRecord* c, char* out, int size) {
  if (!out || size <= 0) return nullptr;
  out[0] = 0;
  if (!c) return nullptr;
  if (c->title1[0]) {
    StrLCat(out, c->title1, size);
    StrLCat(out, " ", size);
  }
  if (c->firstname1[0]) {
    StrLCat(out, c->firstname1, size);
    StrLCat(out, " ", size);
  }
  if (c->lastname1[0]) StrLCat(out, c->lastname1, size);
  if (c->lastname2[0]) {
    // The gender check ignores case, so "HERR" and "Frau" also join with '-'.
    bool joined = DbEqualsNoCase(c->gender, "herr") || DbEqualsNoCase(c->gender, "frau");
    StrLCat(out, joined ? "-" : " ", size);
    StrLCat(out, c->lastname2, size);
  }
  return out;
}

// The title is spoken as written, while the names and department go through their spoken forms.
// firstname2 is used only with firstname1, and lastname2 only with lastname1. Example: "Dr. Eva
// Maria Brant Kohl, Vertrieb " when Brandt is spoken as Brant.
int ContactSayFullName(HostRecord* rec, const ContactRecord* c) {
  char text[1024] = "";
  const int size = sizeof text;
  if (c->title1[0]) {
    StrLCat(text, c->title1, size);
    StrLCat(text, " ", size);
  }
  if (c->firstname1[0]) {
    AppendSpoken(rec, text, size, c->firstname1);
    StrLCat(text, " ", size);
    if (c->firstname2[0]) {
      AppendSpoken(rec, text, size, c->firstname2);
      StrLCat(text, " ", size);
    }
  }
  if (c->lastname1[0]) {
    AppendSpoken(rec, text, size, c->lastname1);
    if (c->lastname2[0]) {
      StrLCat(text, " ", size);
      AppendSpoken(rec, text, size, c->lastname2);
    }
  }
  if (c->department[0]) {
    StrLCat(text, ", ", size);
    AppendSpoken(rec, text, size, c->department);
    StrLCat(text, " ", size);
  }
  rec->Say(rec, text);
  // The text is said even when empty, and the result of the "@100" marker is returned.
  return rec->Say(rec, "@100");
}

// Gender comes first in its spoken form, as in "Frau Dr. Brant Kohl ", followed by "@200".
int ContactSaySalutation(HostRecord* rec, const ContactRecord* c) {
  char text[1024] = "";
  const int size = sizeof text;
  if (c->gender[0]) {
    AppendSpoken(rec, text, size, c->gender);
    StrLCat(text, " ", size);
  }
  if (c->title1[0]) {
    StrLCat(text, c->title1, size);
    StrLCat(text, " ", size);
  } else if (!c->gender[0] && c->firstname1[0]) {
    AppendSpoken(rec, text, size, c->firstname1);
    StrLCat(text, " ", size);
  }
  if (c->lastname1[0]) {
    AppendSpoken(rec, text, size, c->lastname1);
    StrLCat(text, " ", size);
    if (c->lastname2[0]) {
      AppendSpoken(rec, text, size, c->lastname2);
      StrLCat(text, " ", size);
    }
  }
  rec->Say(rec, text);
  return rec->Say(rec, "@200");
}

void ContactSayAllNames(HostRecord* rec) {
  DWORD start = GetTickCount();
  // Only ids are selected, in lastname1 order. RowContactId drops empty ids, and ContactRead drops
  // rows that are not used.
  int cursor = rec->ODBCQuery(rec, "SELECT contactid FROM contact ORDER BY lastname1");
  if (cursor != -1) {
    while (rec->ODBCFetch(cursor)) {
      char contactid[kRowIdSize];
      if (!RowContactId(rec, cursor, contactid)) continue;
      ContactRecord contact;
      if (!ContactRead(rec, &contact, contactid)) continue;
      ContactSayFullName(rec, &contact);
      ContactSaySalutation(rec, &contact);
    }
    rec->ODBCClose(cursor);
  }
  // Logged even when the query fails. The unsigned DWORD subtraction still gives the elapsed ticks
  // across a counter wrap.
  LogNote("prompts", nullptr, "generated all prompts in %d ms", static_cast<int>(GetTickCount() - start));
}
