// The quote sanitizing of request texts: a request's texts never carry a '.
#pragma once

#include "runtime/hostrec.h"

// Replaces every ' by ` in place.
void KwexSanitizeText(char* text);
// Sanitizes the packet's texts (all but clip), each within its field.
void KwexSanitizeRequest(RequestPacket* packet);
