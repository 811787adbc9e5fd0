// Speaking to the caller: prompts are played by label from table prompts
// (label -> the text the host's Say takes), words are spoken in the form that
// table soundslike gives them (token -> trans, lowest rank first). A pause is
// the text "@<ms>". A missing label or an empty text is logged and skipped.
#pragma once

#include <cstdint>

#include "runtime/hostrec.h"

// Says the label's text, then the pause when the text was accepted and the
// pause is above 0. Returns Say's answer for the text, 0 on any failure.
int PromptPlay(HostRecord* rec, const char* label, int pause_ms);
// Plays the greeting for the time of day (seconds since local midnight):
// before 05:00 nothing, to 09:00 "p_hello_morning", to 18:00 "p_hello", to
// 21:00 "p_hello_evening", then "p_hello_neutral". Returns PromptPlay's answer
// (0 when nothing was said).
int PromptGreeting(HostRecord* rec, uint32_t seconds_of_day);
// The label PromptGreeting plays for a time of day, or NULL before 05:00.
const char* PromptGreetingLabel(uint32_t seconds_of_day);
// Says each decimal digit of the text, each followed by "@400"; other
// characters are skipped.
void PromptSayDigits(HostRecord* rec, const char* text);
// Says the word's spoken form, or the word itself when there is none; then
// the pause when something was said. Returns Say's answer, 0 when nothing
// could be said.
int PromptSayToken(HostRecord* rec, const char* word, int pause_ms);
// Replaces the word in its buffer by its spoken form (bounded copy) and
// returns 1; returns 0 and leaves the word as it is when there is none.
int SoundslikeLookup(HostRecord* rec, char* word, int size);
