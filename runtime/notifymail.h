// Notification mails: the German notice of a received, sent or failed fax
// and of a call the voice mailbox took, with a plain-text and an HTML
// version, an optional preview image inside the HTML and file attachments,
// sent through the host's mail services to every address of the contacts.
// Also: telling mail addresses from printer names and folders, and turning
// the HTML signature into plain text.
#pragma once
#include "runtime/contacts.h"
#include "runtime/hostrec.h"

// Mail kinds (the type argument of MailNotify) and what value means for them.
enum {
  kMailKindVoice = -1,        // the voice mailbox took a call; value: message length in seconds
  kMailKindFaxReceived = -2,  // value: pages
  kMailKindFaxSent = -3,      // value: not used
  kMailKindFaxFailed = -4,    // value: result code of the failed attempt
  kMailKindTicketFax = -5,    // a fax through the ticket dialog; value: pages
  // 0 and above: a call that could not be put through (value: message length);
  // 1 (absent), 2 (number missing or not allowed) and the line codes
  // kLineUnknownNumber, kLineBusy, kLineNoUserResponding and kLineNoCircuit
  // name the reason.
};

// The fixed telephone number prefix in the subject of a ticket fax, followed
// directly by the called number.
#define MAIL_TICKET_NUMBER_PREFIX "+49"

// Builds and sends the notice. Sends nothing when contacts is NULL, count is 0
// or less, or no contact's email list holds a mail address. NULL entries of
// attachments (attachment_count entries; the array may be NULL) are skipped;
// preview (NULL or empty: none) is shown inside the HTML version.
void MailNotify(HostRecord* rec, const ContactRecord* contacts, int count, const char* const* attachments,
                int attachment_count, const char* preview, int type, int value);

// MailNotify with a sentence of its own in place of the attachment sentence
// (NULL: the usual one), such as kMailNoteNotStored.
void MailNotifyNote(HostRecord* rec, const ContactRecord* contacts, int count, const char* const* attachments,
                    int attachment_count, const char* preview, int type, int value, const char* note);
// The sentence of a notice whose fax or message could not be stored.
#define kMailNoteNotStored                                                                   \
  "Das Fax konnte nicht gespeichert werden und ist dieser Benachrichtigung nicht angef\xFC" \
  "gt. "
#define kMailNoteMessageNotStored                                                                       \
  "Die Sprachnachricht konnte nicht gespeichert werden und ist dieser Benachrichtigung nicht angef\xFC" \
  "gt. "

// 1 when the text holds exactly one '@' and at least one '.', anywhere.
int IsMailAddress(const char* text);

// Rewrites the HTML text in place as plain text: tags dropped ("<br>" and
// "<p>" become line feeds), entities replaced by their Windows-1252 byte,
// repeated blanks collapsed. NULL is left alone.
void HtmlToText(char* text);
