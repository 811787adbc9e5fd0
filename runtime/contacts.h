// Contacts: people or places that own telephone and fax numbers and a list of
// mail addresses, read from table contact or from the directory (a contact
// whose contactid is a security id "S-1-..." is completed from the
// directory). The directory attribute behind each contact field comes from
// table ad_attributes, loaded once per process.
#pragma once

#include <cstdint>

#include "runtime/hostrec.h"

struct ContactRecord {
  char userid[64];
  char contactid[64];
  char parentid[64];
  char gender[15];  // "herr", "frau", ... joins the two last names with '-'
  char title1[64];
  char title2[64];
  char firstname1[64];
  char firstname2[64];
  char lastname1[64];
  char lastname2[64];
  char department[64];
  char phone_int[128];
  char phone_ext[128];
  char phone_fax[128];
  char email[256];  // entries separated by ',' or ';'
  int32_t away;
  int32_t visible;
  int32_t used;
  int32_t deny_msg;
};

// Reads the used contact of that id (1), else 0. A security id is read from
// the directory, whose values replace the table's.
int ContactRead(HostRecord* rec, ContactRecord* out, const char* contactid);
// Fills up to capacity records with the owners of an internal (fax) number:
// table contacts first, then directory matches. Returns how many.
int ContactsByPhone(HostRecord* rec, ContactRecord* out, int capacity, const char* number);
int ContactsByFax(HostRecord* rec, ContactRecord* out, int capacity, const char* number);
// "Dr. Eva Brandt-Kohl": title1, firstname1, lastname1, then lastname2 joined
// with '-' for gender herr or frau (any case), else with a blank. Returns out,
// or NULL when out is NULL, size is 0 or the contact is NULL.
char* ContactDisplayName(HostRecord* rec, const ContactRecord* contact, char* out, int size);
// Say the full name (then "@100") or the salutation (then "@200") with the
// words in their spoken forms; the result is that of the last Say.
int ContactSayFullName(HostRecord* rec, const ContactRecord* contact);
int ContactSaySalutation(HostRecord* rec, const ContactRecord* contact);
// Says every contact's full name and salutation once, so that their spoken
// forms are produced.
void ContactSayAllNames(HostRecord* rec);
// 1 when the text begins with "S-1-".
int IsWindowsSid(const char* text);
// Loads the field-to-attribute map once per process. 1 when loaded, 0 when
// its query failed; a failed load is tried again on the next use.
int AdAttributesLoad(HostRecord* rec);
// Forgets the loaded map, so the next use loads table ad_attributes again.
// Only while no other thread uses the map (tests, configuration changes).
void AdAttributesUnload(void);
// The directory attribute of a contact field, "" when it has none (or the
// map is not loaded). The text lives as long as the process.
const char* AdAttributeName(const char* field);
// Reads a directory object into the record (not cleared first: parentid, away
// and deny_msg keep their values). 0 when its "objectSid" cannot be read.
int ContactFromDirectory(HostRecord* rec, ContactRecord* out, const char* object_id);
// Fills up to capacity records with the directory objects whose attribute of
// that contact field has the value. Returns how many.
int ContactsSearchDirectory(HostRecord* rec, ContactRecord* out, int capacity, const char* field, const char* value);
