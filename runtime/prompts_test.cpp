/*
 * Tests the prompt helpers against tables seeded per test, checking what the host's Say was
 * handed, in order, through say.said. The tests cover playing by label with and without a pause,
 * the missing, empty and refused cases, the greeting chosen at each time-of-day boundary, spoken
 * digits, and spoken forms chosen by rank and cut to the buffer.
 */
#include "runtime/prompts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/timetext.h"
#include "testsupport/dbtest.h"

using Prompts = DbTest;
using Said = std::vector<std::string>;

TEST_F(Prompts, PlayByLabel) {
  Seed(
      "INSERT INTO prompts VALUES('p_a','Hallo');"
      "INSERT INTO prompts VALUES('p_empty','');"
      "INSERT INTO prompts VALUES('p_null',NULL);"
      "INSERT INTO prompts VALUES('p''q','Quote');");
  // A pause above 0 adds "@400" after the text; the call with pause 0 adds nothing, so three
  // entries are said.
  EXPECT_EQ(PromptPlay(rec.get(), "p_a", 400), 1);
  EXPECT_EQ(PromptPlay(rec.get(), "p_a", 0), 1);
  EXPECT_EQ(say.said, (Said{"Hallo", "@400", "Hallo"}));
  say.said.clear();
  // Missing label and empty text: logged and skipped, nothing said.
  LogWatch log(LogWatch::kFileOnly);
  // A missing label, an empty or NULL text, an empty label and a null label all return 0 and say
  // nothing.
  EXPECT_EQ(PromptPlay(rec.get(), "p_missing", 400), 0);
  EXPECT_EQ(PromptPlay(rec.get(), "p_empty", 400), 0);
  EXPECT_EQ(PromptPlay(rec.get(), "p_null", 400), 0);
  EXPECT_EQ(PromptPlay(rec.get(), "", 400), 0);
  EXPECT_EQ(PromptPlay(rec.get(), nullptr, 400), 0);
  EXPECT_TRUE(say.said.empty());
  std::string added = log.Text();
  // The lines as they stand, right after the time stamp.
  EXPECT_NE(added.find("] error prompts <p_missing>: prompt missing in database\r\n"), std::string::npos) << added;
  EXPECT_NE(added.find("] warning prompts <p_empty>: text field of the prompt is empty\r\n"), std::string::npos);
  // A refused text gets no pause; a label holding a quote is found as it is.
  say.refuse = "Hallo";
  // The refused text is still handed to Say, so it shows up in said, but no "@400" follows.
  EXPECT_EQ(PromptPlay(rec.get(), "p_a", 400), 0);
  EXPECT_EQ(PromptPlay(rec.get(), "p'q", 0), 1);
  EXPECT_EQ(say.said, (Said{"Hallo", "Quote"}));
}

TEST_F(Prompts, GreetingForTheTimeOfDay) {
  Seed(
      "INSERT INTO prompts VALUES('p_hello_morning','M');"
      "INSERT INTO prompts VALUES('p_hello','D');"
      "INSERT INTO prompts VALUES('p_hello_evening','E');"
      "INSERT INTO prompts VALUES('p_hello_neutral','N');");
  struct Case {
    uint32_t seconds;
    const char* said;  // nullptr: nothing
  };
  // Pairs around each boundary: 18000 is 05:00, 32400 is 09:00, 64800 is 18:00 and 75600 is 21:00.
  // Each pair checks the last second before a boundary and the first second on it.
  const Case cases[] = {{0, nullptr}, {17999, nullptr}, {18000, "M"}, {32399, "M"}, {32400, "D"},
                        {64799, "D"}, {64800, "E"},     {75599, "E"}, {75600, "N"}, {86399, "N"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    say.said.clear();
    PromptGreeting(rec.get(), c.seconds);
    EXPECT_EQ(say.said, c.said ? Said{c.said} : Said{});
  }
  // On the simulated clock: 17:59:59 local time is still the day greeting.
  HostClockSimulate(&host, 1800000000 + 9 * 3600 + 59 * 60 + 59, "UTC");  // 2027-01-15 17:59:59 UTC
  say.said.clear();
  // The simulated clock gives 17*3600+59*60+59 = 64799 seconds, one short of the evening boundary
  // at 64800.
  PromptGreeting(rec.get(), static_cast<uint32_t>(TimeSecondsOfDay(TimeNow())));
  EXPECT_EQ(say.said, Said{"D"});
}

TEST_F(Prompts, SayDigits) {
  PromptSayDigits(rec.get(), "0 62-1");
  // The space and the dash are skipped; every digit gets its own "@400".
  EXPECT_EQ(say.said, (Said{"0", "@400", "6", "@400", "2", "@400", "1", "@400"}));
  say.said.clear();
  PromptSayDigits(rec.get(), nullptr);
  EXPECT_TRUE(say.said.empty());
}

TEST_F(Prompts, SoundslikeInRankOrder) {
  Seed(
      "INSERT INTO soundslike VALUES('Meier','Maier zwei',2);"
      "INSERT INTO soundslike VALUES('Meier','Maier eins',1);"
      "INSERT INTO soundslike VALUES('Leer','',1);"
      "INSERT INTO soundslike VALUES('O''Neil','Ohniel',1);");
  char word[8] = "Meier";
  EXPECT_EQ(SoundslikeLookup(rec.get(), word, sizeof word), 1);
  // The rank 1 form wins even though it was inserted second. The 8-byte buffer holds 7 characters
  // plus the terminator, so "Maier eins" becomes "Maier e".
  EXPECT_STREQ(word, "Maier e");  // bounded by the buffer
  char other[16] = "Schulz";
  EXPECT_EQ(SoundslikeLookup(rec.get(), other, sizeof other), 0);
  EXPECT_STREQ(other, "Schulz");
  char quoted[16] = "O'Neil";
  EXPECT_EQ(SoundslikeLookup(rec.get(), quoted, sizeof quoted), 1);
  EXPECT_STREQ(quoted, "Ohniel");

  EXPECT_EQ(PromptSayToken(rec.get(), "Meier", 200), 1);
  // An empty spoken form counts as none, so the word itself is said.
  EXPECT_EQ(PromptSayToken(rec.get(), "Leer", 0), 1);  // empty spoken form: the word itself
  EXPECT_EQ(PromptSayToken(rec.get(), "Schulz", 0), 1);
  // An empty word says nothing and returns 0, so its 200 ms pause is not said either.
  EXPECT_EQ(PromptSayToken(rec.get(), "", 200), 0);
  EXPECT_EQ(say.said, (Said{"Maier eins", "@200", "Leer", "Schulz"}));
  say.said.clear();
  say.refuse = "Schulz";
  // Say's refusal makes the result 0, so the pause is skipped.
  EXPECT_EQ(PromptSayToken(rec.get(), "Schulz", 200), 0);  // nothing said: no pause
  EXPECT_EQ(say.said, Said{"Schulz"});
}
