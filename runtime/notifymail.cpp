// Notification mails and the HTML-to-text conversion of their signature.
//
// Values that come from outside (calling number, station id, recipient name
// of a request, contact names, the subject built from them) are written into
// the HTML version with &, <, > and " escaped, so that they show as text and
// never as markup. The configured system name and signature are HTML of the
// installation and go in as they are. The subject loses control characters,
// so that no value can start a header line of its own.
#include "runtime/notifymail.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/strlist.h"
#include "core/strutil.h"
#include "core/timetext.h"
#include "runtime/dbconfig.h"
#include "runtime/kwexstatus.h"
#include "runtime/linecodes.h"

namespace {

const char kTextHtml[] = "text/html; charset=ISO-8859-1";
const char kTextPlain[] = "text/plain; charset=ISO-8859-1";
const int kPlainBodySize = 8192;
const int64_t kMaxBodySize = 64 * 1024 * 1024;

// What both versions of one notice are built from.
struct Notice {
  HostRecord* rec;
  const ContactRecord* contacts;
  int count;
  int type;
  int value;
  int attachments;
  const char* preview;  // NULL: none
  const char* subject;  // the mail object's subject
  int caller_known;
  char caller_name[128];
  char owner_name[128];  // display name of the first contact
  const StrList* recipients;
  SYSTEMTIME now;
  char system_name[128];  // "textSystemName", or a name by the kind of notice
  char signature[4096];   // "editSignature", trimmed; read once for both versions
  const char* note;       // a sentence after the data rows, or NULL
};

struct Body {
  char* buf;
  int size;
  bool html;
};

void Add(Body* b, const char* text) { StrLCat(b->buf, text, b->size); }

void AddF(Body* b, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AddF(Body* b, const char* format, ...) {
  char line[256];  // a formatted line is cut at 255 characters
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  Add(b, line);
}

// An outside value: escaped in the HTML version, as it is in the text version.
void AddValue(Body* b, const char* value) {
  if (!b->html) {
    Add(b, value);
    return;
  }
  char out[1024];
  int n = 0;
  for (const char* p = value; *p && n < static_cast<int>(sizeof out) - 7; ++p) {
    const char* entity = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : *p == '"' ? "&quot;" : nullptr;
    if (entity) {
      memcpy(out + n, entity, strlen(entity));
      n += static_cast<int>(strlen(entity));
    } else {
      out[n++] = *p;
    }
  }
  out[n] = 0;
  Add(b, out);
}

bool IsFaxSentOrFailed(int type) { return type == kMailKindFaxSent || type == kMailKindFaxFailed; }

bool HasTargetName(const RequestPacket* request) {
  return request && request->version >= kVersionGuidNames && request->target_name[0];
}

const char* ReasonSentence(int type) {
  switch (type) {
    case 1: return " Der entsprechende Teilnehmer war als abwesend markiert.";
    case 2: return " Die entsprechende Telefonnummer fehlt oder war nicht zugelassen.";
    case kLineUnknownNumber: return " Die entsprechende Telefonnummer war unbekannt.";
    case kLineBusy: return " Der entsprechende Anschluss war besetzt.";
    case kLineNoUserResponding: return " Am entsprechenden Anschluss war kein Endger\xE4t vorhanden.";
    case kLineNoCircuit: return " Es war momentan keine Leitung frei.";
    default: return "";
  }
}

// One labelled row: "Label:\n" and "\t" in the text version, the label cell
// and the opening data cell in the HTML version.
void RowStart(Body* b, const char* label) {
  if (b->html) {
    AddF(b, "<tr><td class=\"label\">%s:&nbsp;</td>", label);
    Add(b, "<td class=\"data\">");
  } else {
    AddF(b, "%s:\n", label);
    Add(b, "\t");
  }
}

void RowEnd(Body* b) { Add(b, b->html ? "</td></tr>" : "\n\n"); }

// The row's value is missing.
void NotTransmitted(Body* b) {
  Add(b, b->html ? "<td><i>nicht \xFC"
                   "bermittelt</i></td></tr>"
                 : "\t<nicht \xFC"
                   "bermittelt>\n\n");
}

void AddHead(Body* b, const char* subject) {
  static const char* const kHead[] = {
      "<html>",
      "<head>",
      "<meta http-equiv=\"content-type\" content=\"text/html; charset=ISO-8859-1\">",
      "<meta name=\"viewport\" content=\"width=400;maximum-scale=1.0\">",
      "</head>",
      "<style type=\"text/css\">",
      "body {font-family:Verdana,sans-serif;font-size:12px;-webkit-text-size-adjust:none;} ",
      ".label {white-space:nowrap;} ",
      ".data {font-weight:bold;white-space:nowrap;} ",
      ".preview {margin-left:16px;margin-bottom:16px;width:216px;height:auto;float:right;} ",
      "@media screen and (max-device-width: 480px) {",
      ".preview {margin-left:16px;margin-bottom:16px;width:108px;height:auto;float:none;}",
      "}",
      "</style>",
      "<body>",
      "<center>",
      "<table width=\"100%\" cellpadding=\"6px\" style=\"background-color:#ebebfa\">",
      "<tr><td style=\"text-align:center;font-weight:bold;background-color:#f8f8f8\">",
  };
  for (const char* piece : kHead) Add(b, piece);
  AddValue(b, subject);
  Add(b, "</td></tr>");
  Add(b, "<tr><td valign=\"top\">");
}

// The system's name that opens the body: the configured one, else a name by
// the kind of notice.
void ReadSystemName(HostRecord* rec, int type, char* name, int size) {
  DbConfigGetText(rec, name, size, "textSystemName");
  StrTrim(name);
  if (!name[0]) {
    StrLCopy(name,
             type == kMailKindFaxReceived || IsFaxSentOrFailed(type) ? "Der Faxserver"
             : type == kMailKindVoice                                ? "Das Voicemail-System"
                                                                     : "Das Vermittlungssystem",
             size);
  }
}

// What happened, after the system's name: the fax received, sent or failed
// (with the last status and whether it is tried again), the message taken, or
// the call that could not be put through with its reason.
void AddOpeningSentence(const Notice& n, Body* b) {
  const RequestPacket* request = n.rec->request;
  const int type = n.type;
  if (type == kMailKindFaxReceived) {
    Add(b, " hat ein Fax entgegengenommen.");
  } else if (type == kMailKindFaxSent) {
    Add(b, " hat ein Fax versandt.");
  } else if (type == kMailKindFaxFailed) {
    Add(b, " konnte ein Fax nicht zustellen. Letzter Status: ");
    if (b->html) Add(b, "<i>");
    Add(b, KwexStatusTextDe(n.value));
    if (b->html) Add(b, "</i>");
    Add(b, ".");
    if (request && request->version >= kVersionOptions) {
      if (request->options & kOptWillRepeat) Add(b, " Der Versandversuch wird wiederholt.");
      if (request->options & kOptLastAttempt) Add(b, " Dies war der letzte Versandversuch.");
    }
  } else if (type == kMailKindVoice) {
    Add(b, n.attachments > 0 ? " hat eine Sprachnachricht entgegengenommen." : " hat einen Anruf entgegengenommen.");
  } else {
    Add(b, " konnte einen Anruf nicht durchstellen ");
    Add(b, "und hat eine Sprachnachricht entgegengenommen.");
    Add(b, ReasonSentence(type));
  }
}

// The date row, which opens the table of data rows in the HTML version (with
// the preview image beside it). The text version starts it on a line of its
// own after an empty line, as the HTML version does with its two breaks (run
// together, the sentence and the label read as one word:
// "...entgegengenommen.Datum").
void AddDateRow(const Notice& n, Body* b) {
  const SYSTEMTIME& t = n.now;
  if (b->html) {
    Add(b, "<br><br>");
    if (n.preview) {
      Add(b, "   <img src=\"cid:");
      AddValue(b, PathFileName(n.preview));
      Add(b, "\" align=\"right\" class=\"preview\">\n");
    }
    Add(b, "<table>");
    Add(b, "<tr><td class=\"label\">Datum/Uhrzeit:&nbsp;</td>");
    AddF(b, "<td class=\"data\">%d.%d.%d, %d:%02d Uhr</td></tr>", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute);
  } else {
    Add(b, "\n\nDatum/Uhrzeit:\n");
    AddF(b, "\t%d.%d.%d, %d:%02d Uhr\n\n", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute);
  }
}

// Duration and pages of a received fax and its sender's station id; the
// duration of a message.
void AddDurationRows(const Notice& n, Body* b) {
  HostRecord* rec = n.rec;
  const int type = n.type;
  if (type == kMailKindFaxReceived) {
    if (n.value > 0) {
      RowStart(b, "Dauer");
      AddF(b, "%d Sekunden", static_cast<int>(TimeNow() - rec->call_start));
      RowEnd(b);
      RowStart(b, "Umfang");
      AddF(b, "%d Seite%s", n.value, n.value > 1 ? "n" : "");
      RowEnd(b);
    }
    if (rec->remote_station_id[0]) {
      RowStart(b, "Senderkennung");
      AddValue(b, rec->remote_station_id);
      RowEnd(b);
    } else {
      Add(b, b->html ? "<tr><td class=\"label\">Senderkennung:&nbsp;</td>" : "Senderkennung:\n");
      NotTransmitted(b);
    }
  } else if ((type == kMailKindVoice || type >= 0) && n.value > 0) {
    RowStart(b, "Dauer");
    AddF(b, "%d Sekunden", n.value);
    RowEnd(b);
  }
}

// The parties: the station id of a sent fax's recipient, the other party's
// number (with the caller's name when one contact owns it), the recipient's
// name of a sent fax, and the first contact's extension (with the owner's
// name for a call that could not be put through to one contact).
void AddPartyRows(const Notice& n, Body* b) {
  HostRecord* rec = n.rec;
  const RequestPacket* request = rec->request;
  const int type = n.type;
  if (IsFaxSentOrFailed(type) && rec->remote_station_id[0]) {
    RowStart(b, "Empf\xE4ngerkennung");
    AddValue(b, rec->remote_station_id);
    RowEnd(b);
  }

  const char* number_label = IsFaxSentOrFailed(type) ? "Gegenstelle" : "Anrufernummer";
  if (rec->calling_number[0]) {
    RowStart(b, number_label);
    AddValue(b, rec->calling_number);
    if (n.caller_known && !IsFaxSentOrFailed(type)) {
      Add(b, " (");
      AddValue(b, n.caller_name);
      Add(b, ")");
    }
    RowEnd(b);
  } else {
    if (b->html) {
      AddF(b, "<tr><td class=\"label\">%s:&nbsp;</td>", number_label);
    } else {
      AddF(b, "%s:\n", number_label);
    }
    NotTransmitted(b);
  }

  if (IsFaxSentOrFailed(type) && HasTargetName(request)) {
    RowStart(b, "Empf\xE4nger");
    AddValue(b, request->target_name);
    RowEnd(b);
  }

  const ContactRecord* first = &n.contacts[0];
  if (first->phone_int[0]) {
    RowStart(b, type == kMailKindFaxReceived ? "Faxanschluss" : IsFaxSentOrFailed(type) ? "Benutzer" : "Anschluss");
    AddValue(b, first->phone_int);
    if (type >= 0 && n.count == 1) {
      Add(b, " (");
      AddValue(b, n.owner_name);
      Add(b, ")");
    }
    RowEnd(b);
  }
}

// What is attached: the fax, the message, or that the caller left none; a
// notice that carries a note of its own (a fax or message not stored) says
// that instead.
void AddAttachmentSentence(const Notice& n, Body* b) {
  const int type = n.type;
  if (n.note) {
    Add(b, n.note);
  } else if ((type == kMailKindFaxReceived || IsFaxSentOrFailed(type)) && n.attachments > 0) {
    Add(b, type == kMailKindFaxReceived
               ? "Das empfangene Fax wurde als Dateianhang an diese Benachrichtigung angef\xFCgt. "
           : type == kMailKindFaxSent
               ? "Das versandte Fax wurde als Dateianhang an diese Benachrichtigung angef\xFCgt. "
               : "Das nicht versandte Fax wurde als Dateianhang an diese Benachrichtigung "
                 "angef\xFCgt. ");
  } else if (type != kMailKindFaxReceived && !IsFaxSentOrFailed(type)) {
    Add(b, n.attachments > 0 ? "Die Sprachnachricht wurde als Dateianhang an diese Benachrichtigung angef\xFCgt. "
                             : "Der Anrufer hat keine Nachricht hinterlassen. ");
  }
}

// The list of everyone the notice goes to, when there are two or more; it
// closes the HTML version's content cell.
void AddRecipientList(const Notice& n, Body* b) {
  int recipients = StrListCount(n.recipients);
  if (recipients >= 2) {
    if (b->html) {
      Add(b, "Diese Benachrichtigung wurde an die folgenden Empf\xE4nger verschickt:");
      Add(b, "<ul>");
      for (int i = 0; i < recipients; ++i) {
        Add(b, "<li><i>");
        AddValue(b, StrListGet(n.recipients, i));
        Add(b, "</i></li>");
      }
      Add(b, "</ul>");
      Add(b, "<br>");
      Add(b, "</td></tr>");
    } else {
      Add(b, "Diese Benachrichtigung wurde an die folgenden Empf\xE4nger verschickt:\n");
      Add(b, "\n");
      for (int i = 0; i < recipients; ++i) AddF(b, "\t%s\n", StrListGet(n.recipients, i));
      Add(b, "\n\n");
    }
  } else if (b->html) {
    Add(b, "<br>");
    Add(b, "</td></tr>");
  } else {
    Add(b, "\n\n");
  }
}

// The configured signature and the end of the body: in the HTML version as
// it is, in a cell of its own, in the text version turned into plain text
// after a "---" line.
void AddSignatureAndEnd(const Notice& n, Body* b) {
  bool has_signature = n.signature[0] != 0;
  if (b->html) {
    if (has_signature) {
      Add(b, "<tr><td style=\"font-size:10px;text-align:justify;background-color:#f8f8f8\">");
      Add(b, n.signature);
      Add(b, "</td></tr>");
    }
    Add(b, "</table>");
    Add(b, "</center>");
    Add(b, "</body>");
    Add(b, "</html>");
  } else if (has_signature) {
    char* text = static_cast<char*>(malloc(sizeof n.signature));
    if (!text) {
      Add(b, "\n\n");
      return;
    }
    StrLCopy(text, n.signature, sizeof n.signature);
    HtmlToText(text);
    Add(b, "---\n");
    Add(b, text);
    Add(b, "\n\n");
    free(text);
  } else {
    Add(b, "\n\n");
  }
}

// One version of the body, HTML or plain text, from the notice.
void BuildBody(const Notice& n, Body* b) {
  b->buf[0] = 0;
  if (b->html) AddHead(b, n.subject);
  Add(b, n.system_name);
  AddOpeningSentence(n, b);
  AddDateRow(n, b);
  AddDurationRows(n, b);
  AddPartyRows(n, b);
  if (b->html) {
    Add(b, "</table>");  // the end of the data rows
    Add(b, "<br>");
  }
  AddAttachmentSentence(n, b);
  AddRecipientList(n, b);
  AddSignatureAndEnd(n, b);
}

bool HasControl(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x20 || *p == 0x7F) return true;
  }
  return false;
}

// The addresses of every contact's email list, each once (any case). An entry
// with a control character is no address: it could add header lines.
void CollectRecipients(const ContactRecord* contacts, int count, StrList* out) {
  for (int i = 0; i < count; ++i) {
    const ContactRecord* c = &contacts[i];
    if (!c->email[0]) continue;
    char list[sizeof c->email + 1];
    StrLCopy(list, c->email, sizeof list);
    StrList pieces;
    StrTokenize(&pieces, list, ",;");
    for (int k = 0; k < StrListCount(&pieces); ++k) {
      char piece[sizeof c->email + 1];
      StrLCopy(piece, StrListGet(&pieces, k), sizeof piece);
      StrTrim(piece);
      if (IsMailAddress(piece) && !HasControl(piece)) StrListAdd(out, piece);
    }
    StrListFree(&pieces);
  }
}

// Subjects are cut to their buffer on purpose, like every fixed text.
void SubjectFormat(char* subject, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void SubjectFormat(char* subject, int size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(subject, size, format, ap);
  va_end(ap);
}

void MakeSubject(HostRecord* rec, int type, int attachments, char* subject, int size) {
  const RequestPacket* request = rec->request;
  const char* calling = rec->calling_number;
  const char* station = rec->remote_station_id;
  subject[0] = 0;
  if (type == kMailKindFaxReceived) {
    if (station[0] && calling[0]) {
      SubjectFormat(subject, size, "Fax empfangen von %s ('%s')", calling, station);
    } else if (station[0]) {
      SubjectFormat(subject, size, "Fax empfangen von '%s'", station);
    } else if (calling[0]) {
      SubjectFormat(subject, size, "Fax empfangen von %s", calling);
    } else {
      StrLCopy(subject, "Fax empfangen", size);
    }
  } else if (type == kMailKindTicketFax) {
    SubjectFormat(subject, size, "Ticket-Fax an MSN %s%s", MAIL_TICKET_NUMBER_PREFIX, rec->called_number);
  } else if (IsFaxSentOrFailed(type)) {
    const char* verb = type == kMailKindFaxSent ? "Fax versandt an" : "Fax nicht versandt an";
    if (HasTargetName(request)) {
      SubjectFormat(subject, size, "%s %s (%s)", verb, calling, request->target_name);
    } else {
      SubjectFormat(subject, size, "%s %s", verb, calling);
    }
    if (type == kMailKindFaxFailed && request && request->version >= kVersionOptions) {
      if (request->options & kOptWillRepeat) StrLCat(subject, " [Wird wiederholt]", size);
      if (request->options & kOptLastAttempt) StrLCat(subject, "  [Letzter Versuch]", size);
    }
  } else {
    if (calling[0]) {
      SubjectFormat(subject, size, "Anruf in Abwesenheit von %s", calling);
    } else {
      StrLCopy(subject, "Anruf in Abwesenheit", size);
    }
    if (attachments == 0) StrLCat(subject, " ohne Nachricht", size);
  }
  for (char* p = subject; *p; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = ' ';
  }
}

}  // namespace

int IsMailAddress(const char* text) {
  if (!text) return 0;
  int at = 0;
  int dot = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '@') ++at;
    if (*p == '.') ++dot;
  }
  return at == 1 && dot >= 1 ? 1 : 0;
}

void MailNotify(HostRecord* rec, const ContactRecord* contacts, int count, const char* const* attachments,
                int attachment_count, const char* preview, int type, int value) {
  MailNotifyNote(rec, contacts, count, attachments, attachment_count, preview, type, value, nullptr);
}

void MailNotifyNote(HostRecord* rec, const ContactRecord* contacts, int count, const char* const* attachments,
                    int attachment_count, const char* preview, int type, int value, const char* note) {
  if (!rec || !contacts || count <= 0) return;
  int attached = 0;
  for (int i = 0; attachments && i < attachment_count; ++i) {
    if (attachments[i]) ++attached;
  }
  if (preview && !preview[0]) preview = nullptr;

  StrList recipients;
  StrListInit(&recipients, 1, kStrListUnique | kStrListNoCase);
  CollectRecipients(contacts, count, &recipients);
  if (StrListCount(&recipients) == 0) {
    StrListFree(&recipients);
    return;
  }

  Notice* n = static_cast<Notice*>(calloc(1, sizeof(Notice)));
  ContactRecord* callers = static_cast<ContactRecord*>(calloc(2, sizeof(ContactRecord)));
  int64_t body_size = kPlainBodySize;
  if (preview) body_size = 8224 + static_cast<int64_t>(FileGetSize(preview)) * 4 / 3;
  if (body_size > kMaxBodySize) body_size = kMaxBodySize;
  char* body = static_cast<char*>(malloc(static_cast<size_t>(body_size)));
  if (!n || !callers || !body) {
    free(n);
    free(callers);
    free(body);
    StrListFree(&recipients);
    return;
  }

  // The caller counts as known when exactly one contact owns the number.
  int found = 0;
  if (rec->calling_number[0]) {
    found = ContactsByPhone(rec, callers, 2, rec->calling_number);
    if (found == 0 && (type == kMailKindFaxReceived || type == kMailKindTicketFax))
      found = ContactsByFax(rec, callers, 2, rec->calling_number);
  }
  n->caller_known = found == 1;
  if (n->caller_known) ContactDisplayName(rec, &callers[0], n->caller_name, sizeof n->caller_name);
  ContactDisplayName(rec, &contacts[0], n->owner_name, sizeof n->owner_name);

  char agent[256];
  ProfileGetString("smtp", "agent", agent, sizeof agent);  // only so the key shows in the profile
  GetLocalTime(&n->now);
  if (rec->remote_station_id[0]) StrTrim(rec->remote_station_id);

  char subject[256];
  MakeSubject(rec, type, attached, subject, sizeof subject);
  if (type == kMailKindTicketFax) type = kMailKindFaxReceived;

  void* mail = rec->MailCreate(nullptr, nullptr, subject);
  if (!mail) LogError(rec->dialog_name, nullptr, "notification mail \"%s\" not created by the host", subject);
  if (mail) {
    MailObject* object = static_cast<MailObject*>(mail);
    n->rec = rec;
    n->contacts = contacts;
    n->count = count;
    n->type = type;
    n->value = value;
    n->attachments = attached;
    n->preview = preview;
    n->subject = object->subject ? object->subject : subject;
    n->recipients = &recipients;
    n->note = note;

    rec->MailAddPart(mail, 0, "multipart/mixed", nullptr, kMailPartText);
    int alternative = rec->MailAddPart(mail, 0, "multipart/alternative", nullptr, kMailPartText);
    ReadSystemName(rec, type, n->system_name, sizeof n->system_name);
    DbConfigGetText(rec, n->signature, sizeof n->signature, "editSignature");
    StrTrim(n->signature);
    Body b{body, static_cast<int>(body_size), false};
    BuildBody(*n, &b);
    rec->MailAddPart(mail, alternative, kTextPlain, body, kMailPartText);
    b.html = true;
    BuildBody(*n, &b);
    if (preview) {
      int related = rec->MailAddPart(mail, alternative, "multipart/related", nullptr, kMailPartText);
      rec->MailAddPart(mail, related, kTextHtml, body, kMailPartText);
      rec->MailAddPart(mail, related, nullptr, preview, kMailPartInlineImage);
    } else {
      rec->MailAddPart(mail, alternative, kTextHtml, body, kMailPartText);
    }
    for (int i = 0; attachments && i < attachment_count; ++i) {
      if (attachments[i]) rec->MailAddPart(mail, 0, nullptr, attachments[i], kMailPartFile);
    }
    for (int i = 0; i < StrListCount(&recipients); ++i) {
      object->to = StrListGet(&recipients, i);
      rec->MailSend(mail, 0, 0);  // a mail not sent is logged by the host, with its reason
    }
    object->to = nullptr;
    rec->MailFree(mail);
  }
  free(body);
  free(callers);
  free(n);
  StrListFree(&recipients);
}

namespace {

struct HtmlEntity {
  const char* name;
  unsigned char code;
};

// HTML 4 names with their Windows-1252 codes, searched in this order.
const HtmlEntity kEntities[] = {
    {"quot", 34},    {"amp", 38},     {"lt", 60},      {"gt", 62},      {"euro", 128},   {"sbquo", 130},
    {"fnof", 131},   {"bdquo", 132},  {"hellip", 133}, {"dagger", 134}, {"Dagger", 135}, {"circ", 136},
    {"permil", 137}, {"Scaron", 138}, {"lsaquo", 139}, {"OElig", 140},  {"lsquo", 145},  {"rsquo", 146},
    {"ldquo", 147},  {"rdquo", 148},  {"bull", 149},   {"ndash", 150},  {"mdash", 151},  {"tilde", 152},
    {"trade", 153},  {"scaron", 154}, {"rsaquo", 155}, {"oelig", 156},  {"yuml", 159},   {"nbsp", 160},
    {"iexcl", 161},  {"cent", 162},   {"pound", 163},  {"curren", 164}, {"yen", 165},    {"brvbar", 166},
    {"sect", 167},   {"uml", 168},    {"copy", 169},   {"ordf", 170},   {"not", 172},    {"shy", 173},
    {"reg", 174},    {"macr", 175},   {"deg", 176},    {"plusmn", 177}, {"sup2", 178},   {"sup3", 179},
    {"acute", 180},  {"micro", 181},  {"para", 182},   {"middot", 183}, {"cedil", 184},  {"sup1", 185},
    {"ordm", 186},   {"raquo", 187},  {"frac14", 188}, {"frac12", 189}, {"frac34", 190}, {"iquest", 191},
    {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194},  {"Atilde", 195}, {"Auml", 196},   {"Aring", 197},
    {"AElig", 198},  {"Ccedil", 199}, {"Egrave", 200}, {"Eacute", 201}, {"Ecirc", 202},  {"Euml", 203},
    {"Igrave", 204}, {"Iacute", 205}, {"Icirc", 206},  {"Iuml", 207},   {"ETH", 208},    {"Ntilde", 209},
    {"Ograve", 210}, {"Oacute", 211}, {"Ocirc", 212},  {"Otilde", 213}, {"Ouml", 214},   {"times", 215},
    {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218}, {"Ucirc", 219},  {"Uuml", 220},   {"Yacute", 221},
    {"THORN", 222},  {"szlig", 223},  {"agrave", 224}, {"aacute", 225}, {"acirc", 226},  {"atilde", 227},
    {"auml", 228},   {"aring", 229},  {"aelig", 230},  {"ccedil", 231}, {"egrave", 232}, {"eacute", 233},
    {"ecirc", 234},  {"euml", 235},   {"igrave", 236}, {"iacute", 237}, {"icirc", 238},  {"iuml", 239},
    {"eth", 240},    {"ntilde", 241}, {"ograve", 242}, {"oacute", 243}, {"ocirc", 244},  {"otilde", 245},
    {"ouml", 246},   {"divide", 247}, {"oslash", 248}, {"ugrave", 249}, {"uacute", 250}, {"ucirc", 251},
    {"uuml", 252},   {"yacute", 253}, {"thorn", 254},
};
static_assert(sizeof kEntities / sizeof kEntities[0] == 123, "entity table");

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// A tag name (after '<' or "</") of a block that stands on lines of its own.
static bool IsBlockTag(const char* name) {
  static const char* const kBlocks[] = {"p",  "div", "table", "tr", "li", "ul",         "ol",  "h1",
                                        "h2", "h3",  "h4",    "h5", "h6", "blockquote", "pre", "hr"};
  for (const char* block : kBlocks) {
    size_t n = strlen(block);
    if (strncasecmp(name, block, n) == 0 && !IsAsciiLetter(name[n]) && !(name[n] >= '0' && name[n] <= '9')) return true;
  }
  return false;
}

void HtmlToText(char* text) {
  if (!text) return;
  enum { kText, kTag, kEntity } mode = kText;
  char* out = text;  // never passes in: every byte written stands for at least one byte read
  const char* in = text;
  for (; *in; ++in) {
    char c = *in;
    if (mode == kTag) {
      if (c == '>') mode = kText;
      continue;
    }
    if (mode == kEntity) {
      if (c == ';') mode = kText;
      continue;
    }
    if (c == '&') {
      if (in[1] == '#') {
        int code = DbParseInt(in + 2);
        if (code >= 1 && code <= 255) *out++ = static_cast<char>(code);
      } else {
        for (const HtmlEntity& e : kEntities) {
          if (strncmp(in + 1, e.name, strlen(e.name)) == 0) {
            *out++ = static_cast<char>(e.code);
            break;
          }
        }
      }
      mode = kEntity;
      continue;
    }
    if (c == '<' && IsAsciiLetter(in[1])) {
      bool line_break = StrStartsWithNoCase(in, "<br>") || StrStartsWithNoCase(in, "<p>");
      if (line_break) {
        *out++ = '\n';
      } else if (IsBlockTag(in + 1) && out > text && out[-1] != '\n') {
        *out++ = '\n';  // a block after text starts a line of its own
      }
      mode = kTag;
      continue;
    }
    if (c == '<' && in[1] == '/' && IsAsciiLetter(in[2])) {
      // The end of a paragraph or block: what follows starts a new line.
      if (IsBlockTag(in + 2) && out > text && out[-1] != '\n') *out++ = '\n';
      mode = kTag;
      continue;
    }
    if (c == ' ' && (out == text || out[-1] == ' ')) continue;
    *out++ = c;
  }
  *out = 0;
}
