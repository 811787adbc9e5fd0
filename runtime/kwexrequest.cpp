/*
 * Replaces each single quote with a backquote in request texts: in a free NUL-terminated string,
 * or in each listed text field of a RequestPacket. Each field is bounded by its own size.
 */
#include "runtime/kwexrequest.h"

#include <cstddef>

namespace {

void SanitizeField(char* field, size_t size) {
  // Stops at the first NUL or at the field's end, whichever comes first, so a field filled to its
  // end without a NUL is never read past.
  for (size_t i = 0; i < size && field[i]; ++i)
    if (field[i] == '\'') field[i] = '`';
}

}  // namespace

void KwexSanitizeText(char* text) {
  if (!text) return;
  for (; *text; ++text)
    if (*text == '\'') *text = '`';
}

void KwexSanitizeRequest(RequestPacket* p) {
  if (!p) return;
#define VAUN_SANITIZE_FIELD(f) SanitizeField(p->f, sizeof p->f)
  VAUN_SANITIZE_FIELD(content_type);
  VAUN_SANITIZE_FIELD(source_id);
  VAUN_SANITIZE_FIELD(target_id);
  VAUN_SANITIZE_FIELD(user);
  VAUN_SANITIZE_FIELD(pass);
  VAUN_SANITIZE_FIELD(email);
  VAUN_SANITIZE_FIELD(client);
  VAUN_SANITIZE_FIELD(client_id);
  VAUN_SANITIZE_FIELD(source_name);
  VAUN_SANITIZE_FIELD(target_name);
  VAUN_SANITIZE_FIELD(guid);
  VAUN_SANITIZE_FIELD(tsid);
  VAUN_SANITIZE_FIELD(iwa_name);
  VAUN_SANITIZE_FIELD(iwa_domain);
  VAUN_SANITIZE_FIELD(iwa_sid);
#undef VAUN_SANITIZE_FIELD
}
