// The directory slots over the scenario's directory table (object id,
// attribute, value). Attribute names match in any case, as directory
// attribute names do; object ids and values match exactly.
#include <strings.h>

#include <cstring>
#include <set>

#include "core/strutil.h"
#include "host/host_internal.h"

namespace {

// Returns the first table entry, in table order, whose object id matches exactly and whose
// attribute matches in any case; a null id or attribute finds nothing.
const HostDirectoryEntry* FindAttribute(const Host* host, const char* id, const char* attr) {
  if (!id || !attr) return nullptr;
  for (const HostDirectoryEntry& e : host->directory) {
    if (e.object_id == id && strcasecmp(e.attribute.c_str(), attr) == 0) return &e;
  }
  return nullptr;
}

int SlotADGetAttribute(HostRecord*, const char* id, const char* attr, char* out, int out_size) {
  Host* host = HostCurrent();
  const HostDirectoryEntry* e = FindAttribute(host, id, attr);
  std::string line =
      "ADGetAttribute(rec, " + HostQuote(id) + ", " + HostQuote(attr) + HostFormat(", out, %d) = ", out_size);
  // A missing attribute leaves out as it was.
  if (!e || !out || out_size <= 0) {
    HostTrace(line + "0");
    return 0;
  }
  // The value is copied bounded by out_size, so a long value can arrive cut short.
  StrLCopy(out, e->value.c_str(), out_size);
  HostTrace(line + "1  -- " + HostQuote(out));
  return 1;
}

// Entries is a flat array of kADObjectIdSize-byte slots; match number n goes to offset n *
// kADObjectIdSize.
int SlotADSearch(HostRecord*, char* entries, int max, const char* attr, const char* value) {
  Host* host = HostCurrent();
  int count = 0;
  std::string found;
  if (entries && max > 0 && attr && value) {
    std::set<std::string> seen;
    for (const HostDirectoryEntry& e : host->directory) {
      if (count >= max) break;
      // The seen set reports each object once: with max 2 and three matching rows for objects A, A
      // and B, the result is A, B and a count of 2.
      if (strcasecmp(e.attribute.c_str(), attr) != 0 || e.value != value || !seen.insert(e.object_id).second) continue;
      StrLCopy(entries + count * kADObjectIdSize, e.object_id.c_str(), kADObjectIdSize);
      found += (count ? ", " : "") + HostQuote(e.object_id.c_str());
      ++count;
    }
  }
  HostTrace(HostFormat("ADSearch(rec, entries, %d, ", max) + HostQuote(attr) + ", " + HostQuote(value) +
            HostFormat(") = %d", count) + (count ? "  -- " + found : ""));
  return count;
}

// Answers the scenario's directory_profile value unchanged.
int SlotADLoadProfile(HostRecord*) {
  Host* host = HostCurrent();
  HostTrace(HostFormat("ADLoadProfile(rec) = %d", host->directory_profile));
  return host->directory_profile;
}

}  // namespace

void HostDirectorySlots(HostRecord* rec) {
  rec->ADGetAttribute = SlotADGetAttribute;
  rec->ADSearch = SlotADSearch;
  rec->ADLoadProfile = SlotADLoadProfile;
}
