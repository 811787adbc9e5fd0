/*
 * Builds SQL statements in fixed caller buffers from a printf-like format. A %s value is copied
 * with each single quote doubled and must sit inside quotes the format gives. Numeric and %c
 * directives are copied as written and passed to snprintf with the argument type their length
 * modifier calls for. On any failure the buffer is emptied, the error is logged and 0 is returned.
 * SqlAppend formats after the text already in the buffer. The quoting and identifier helpers serve
 * values that are built outside a format.
 */
#include "runtime/sqlutil.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"

namespace {

constexpr int kTooLong = -1;
constexpr int kBadFormat = -2;

// Appends the formatted statement at out + start. Returns the length of the
// whole text, kTooLong when it does not fit, kBadFormat when the format is
// not understood.
int FormatAt(char* out, int size, int start, const char* format, va_list ap) {
  int pos = start;
  auto put = [&](char ch) {
    // One byte is always kept for the terminator. With size 8, text fills positions 0 to 6 and
    // position 7 is left for the terminator.
    if (pos >= size - 1) return false;  // caller answers kTooLong
    out[pos++] = ch;
    return true;
  };
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      if (!put(*f)) return kTooLong;
      continue;
    }
    const char* directive_start = f++;
    if (*f == '%') {
      if (!put('%')) return kTooLong;
      continue;
    }
    while (*f && strchr("-+ #0", *f)) ++f;
    while (*f >= '0' && *f <= '9') ++f;
    if (*f == '.') {
      ++f;
      while (*f >= '0' && *f <= '9') ++f;
    }
    int longs = 0;
    int shorts = 0;
    bool size_t_len = false;
    for (;; ++f) {
      if (*f == 'l') ++longs;
      else if (*f == 'h') ++shorts;
      else if (*f == 'z') size_t_len = true;
      else break;
    }
    char conv = *f;
    if (conv == 's') {
      // Anything between % and s is refused, so "%5s", "%.3s" and "%ls" all give kBadFormat.
      if (f - directive_start != 1) return kBadFormat;  // no width or precision for values
      const char* text = va_arg(ap, const char*);
      // A null value is written as empty text, so a quoted '%s' turns into ''.
      if (!text) text = "";
      for (; *text; ++text) {
        // Each quote is written twice, so O'Neil becomes O''Neil inside the quotes.
        if (*text == '\'' && !put('\'')) return kTooLong;
        if (!put(*text)) return kTooLong;
      }
      continue;
    }
    // Only these conversions pass, and "%lll" is refused as a third l.
    if (!conv || !strchr("diuxXoc", conv) || longs > 2) return kBadFormat;
    char directive[32];
    int directive_len = static_cast<int>(f - directive_start) + 1;
    // The directive with its flags, width and precision must fit into 32 bytes with its
    // terminator.
    if (directive_len >= static_cast<int>(sizeof directive)) return kBadFormat;
    memcpy(directive, directive_start, directive_len);
    directive[directive_len] = 0;
    char piece[128];
    int n;
    bool is_signed = conv == 'd' || conv == 'i';
    if (conv == 'c') {
      n = snprintf(piece, sizeof piece, directive, va_arg(ap, int));
    } else if (longs == 2) {
      n = is_signed ? snprintf(piece, sizeof piece, directive, va_arg(ap, long long))
                    : snprintf(piece, sizeof piece, directive, va_arg(ap, unsigned long long));
    } else if (longs == 1) {
      n = is_signed ? snprintf(piece, sizeof piece, directive, va_arg(ap, long))
                    : snprintf(piece, sizeof piece, directive, va_arg(ap, unsigned long));
    } else if (size_t_len) {
      n = is_signed ? snprintf(piece, sizeof piece, directive, va_arg(ap, ptrdiff_t))
                    : snprintf(piece, sizeof piece, directive, va_arg(ap, size_t));
    } else {
      // hh and h arguments arrive promoted to int; the directive narrows them.
      (void)shorts;
      n = is_signed ? snprintf(piece, sizeof piece, directive, va_arg(ap, int))
                    : snprintf(piece, sizeof piece, directive, va_arg(ap, unsigned));
    }
    // Output cut by the 128-byte piece counts as bad format, not too long; for example "%200d".
    if (n < 0 || n >= static_cast<int>(sizeof piece)) return kBadFormat;
    for (int i = 0; i < n; ++i)
      if (!put(piece[i])) return kTooLong;
  }
  // This can only hold in SqlAppend when the buffer had no terminator, so start equals size and
  // nothing was put.
  if (pos >= size) return kTooLong;
  out[pos] = 0;
  return pos;
}

int Build(char* out, int size, int start, const char* format, va_list ap) {
  if (!out || size <= 0) return 0;
  int result = format ? FormatAt(out, size, start, format, ap) : kBadFormat;
  if (result < 0) {
    // On an error the whole buffer is emptied, including any text SqlAppend started from.
    out[0] = 0;
    if (result == kBadFormat)
      LogError("db", nullptr, "SQL statement format not understood: %s", format ? format : "(null)");
    else LogError("db", nullptr, "SQL statement too long (> %d bytes): %s", size - 1, format);
    return 0;
  }
  return 1;
}

}  // namespace

int SqlFormatV(char* out, int size, const char* format, va_list ap) { return Build(out, size, 0, format, ap); }

int SqlFormat(char* out, int size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int ok = Build(out, size, 0, format, ap);
  va_end(ap);
  return ok;
}

int SqlAppend(char* out, int size, const char* format, ...) {
  if (!out || size <= 0) return 0;
  // If no terminator is found within size, start becomes size, and Build then reports kTooLong.
  const char* end = static_cast<const char*>(memchr(out, 0, size));
  int start = end ? static_cast<int>(end - out) : size;
  va_list ap;
  va_start(ap, format);
  int ok = Build(out, size, start, format, ap);
  va_end(ap);
  return ok;
}

// The length after doubling, without the terminator; a null text gives 0.
int SqlQuotedLength(const char* text) {
  int n = 0;
  for (; text && *text; ++text) n += *text == '\'' ? 2 : 1;
  return n;
}

int SqlQuote(char* out, int size, const char* text) {
  if (!out || size <= 0) return 0;
  int pos = 0;
  for (; text && *text; ++text) {
    int need = *text == '\'' ? 2 : 1;
    // The whole quoted text must fit before the terminator, or out is emptied. For example, "a'b"
    // needs 4 characters plus the terminator, so it fails with size 4.
    if (pos + need > size - 1) {
      out[0] = 0;
      return 0;
    }
    if (*text == '\'') out[pos++] = '\'';
    out[pos++] = *text;
  }
  out[pos] = 0;
  return 1;
}

// ASCII letters and underscore anywhere, digits only after the first character; a null or empty
// text gives 0.
int SqlIsIdentifier(const char* text) {
  if (!text || !*text) return 0;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && p != text)) return 0;
  }
  return 1;
}
