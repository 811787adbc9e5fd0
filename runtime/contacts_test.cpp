/*
 * Tests the contact functions against a test database and a simulated host that exposes its
 * directory, its spoken output and a call transcript. The Contacts fixture clears the process-wide
 * attribute map before and after each test, so each test loads its own seeded ad_attributes.
 * Contact rows come from one template in which only id, internal number, fax number and used vary.
 */
#include "runtime/contacts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/dbtest.h"

namespace {

class Contacts : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The map outlives a test, so it is reset before seeding.
    AdAttributesUnload();
    // The two lastname1 rows check that the later one wins, and the empty title1 row checks that
    // empty attributes stay unmapped.
    Seed(
        "INSERT INTO ad_attributes VALUES('lastname1','surname_old');"
        "INSERT INTO ad_attributes VALUES('lastname1','sn');"
        "INSERT INTO ad_attributes VALUES('title1','');"
        "INSERT INTO ad_attributes VALUES('firstname1','givenName');"
        "INSERT INTO ad_attributes VALUES('phone_int','telephoneNumber');"
        "INSERT INTO ad_attributes VALUES('phone_fax','facsimileTelephoneNumber');"
        "INSERT INTO ad_attributes VALUES('email','mail');");
    // Triples of object id, attribute and value. CN=NoSid matches telephoneNumber 200 but has no
    // objectSid, so it is found by searches yet never becomes a contact.
    host.directory = {
        {"S-1-5-21-7", "objectSid", "S-1-5-21-7"},
        {"S-1-5-21-7", "givenName", "Eva"},
        {"S-1-5-21-7", "sn", "Brandt"},
        {"S-1-5-21-7", "telephoneNumber", "200"},
        {"S-1-5-21-7", "facsimileTelephoneNumber", "209"},
        {"S-1-5-21-7", "mail", "eva@example.org"},
        {"S-1-5-21-7", "surname_old", "Old"},
        {"CN=NoSid", "telephoneNumber", "200"},
    };
  }
  void TearDown() override {
    AdAttributesUnload();
    DbTest::TearDown();
  }
  // Counts the transcript lines that mention the slot, such as calls to ADSearch.
  int Calls(const char* slot) {
    int n = 0;
    for (const std::string& line : host.transcript) n += line.find(slot) != std::string::npos;
    return n;
  }
};

// The placeholders are contactid, phone_int, phone_fax and used. away is 'no', visible is 'yes'
// and deny_msg is 'YES'.
const char* kContactRow =
    "INSERT INTO contact VALUES('u1','%s','p1','frau','Dr.','','Eva','','Brandt','Kohl','Vertrieb',"
    "'%s','0301','%s','a@x;b@y','no','yes','%s','YES');";

std::string ContactRow(const char* id, const char* phone, const char* fax, const char* used = "yes") {
  char sql[512];
  snprintf(sql, sizeof sql, kContactRow, id, phone, fax, used);
  return sql;
}

}  // namespace

TEST_F(Contacts, ReadFromTable) {
  // 'c''1' is the SQL spelling of the id c'1.
  Seed(ContactRow("c''1", "100", "109") + ContactRow("c2", "100", "109", "no"));
  static ContactRecord c;
  ASSERT_EQ(ContactRead(rec.get(), &c, "c'1"), 1);
  EXPECT_STREQ(c.contactid, "c'1");
  EXPECT_STREQ(c.gender, "frau");
  EXPECT_STREQ(c.lastname2, "Kohl");
  EXPECT_STREQ(c.phone_ext, "0301");
  EXPECT_STREQ(c.email, "a@x;b@y");
  EXPECT_EQ(c.away, 0);
  EXPECT_EQ(c.visible, 1);
  EXPECT_EQ(c.used, 1);
  EXPECT_EQ(c.deny_msg, 1);
  EXPECT_EQ(ContactRead(rec.get(), &c, "c2"), 0);  // not used
  EXPECT_EQ(ContactRead(rec.get(), &c, "x' OR '1'='1"), 0);
  // The failed reads cleared the record.
  EXPECT_STREQ(c.contactid, "");
}

TEST_F(Contacts, DirectoryUsersFoundAndNotFound) {
  static ContactRecord c;
  ASSERT_EQ(ContactRead(rec.get(), &c, "S-1-5-21-7"), 1);  // no table row, a directory object
  EXPECT_STREQ(c.userid, "S-1-5-21-7");
  EXPECT_STREQ(c.contactid, "S-1-5-21-7");
  EXPECT_STREQ(c.firstname1, "Eva");
  EXPECT_STREQ(c.lastname1, "Brandt");  // the later ad_attributes row wins
  EXPECT_STREQ(c.phone_fax, "209");
  EXPECT_EQ(c.visible, 1);
  EXPECT_EQ(c.used, 1);
  // A table row whose id the directory does not know is not a contact.
  Seed(ContactRow("S-1-5-21-9", "100", "109"));
  EXPECT_EQ(ContactRead(rec.get(), &c, "S-1-5-21-9"), 0);
  // The prefix check is case-sensitive and returns 0 for null.
  EXPECT_EQ(IsWindowsSid("S-1-5"), 1);
  EXPECT_EQ(IsWindowsSid("s-1-5"), 0);
  EXPECT_EQ(IsWindowsSid(nullptr), 0);
}

TEST_F(Contacts, ByPhoneAndFaxTableFirstThenDirectory) {
  Seed(ContactRow("c1", "200", "209") + ContactRow("", "200", "209") + ContactRow("c3", "201", "209"));
  static ContactRecord out[8];
  // c1 and the empty-id row match 200, and the empty id is skipped. The directory then adds
  // S-1-5-21-7, which gives 2.
  ASSERT_EQ(ContactsByPhone(rec.get(), out, 8, "200"), 2);
  EXPECT_STREQ(out[0].contactid, "c1");
  EXPECT_STREQ(out[1].contactid, "S-1-5-21-7");  // CN=NoSid has no objectSid: skipped
  // For fax 209, c1 and c3 come from the table, the empty id is skipped, and S-1-5-21-7 comes from
  // the directory.
  ASSERT_EQ(ContactsByFax(rec.get(), out, 8, "209"), 3);
  EXPECT_STREQ(out[0].contactid, "c1");
  EXPECT_STREQ(out[1].contactid, "c3");
  EXPECT_STREQ(out[2].contactid, "S-1-5-21-7");
  // An empty number gives 0 before any query.
  EXPECT_EQ(ContactsByPhone(rec.get(), out, 8, ""), 0);
  // With one slot, the table fills it and the directory adds nothing.
  EXPECT_EQ(ContactsByPhone(rec.get(), out, 1, "200"), 1);
  EXPECT_STREQ(out[0].contactid, "c1");
}

TEST_F(Contacts, RowWhoseIdIsTooLongForTheRecordStillCounts) {
  // The contact is found; only its contactid field cannot hold the id.
  const std::string id(70, 'k');
  Seed(ContactRow(id.c_str(), "400", "409"));
  static ContactRecord out[4];
  LogWatch log(LogWatch::kFileOnly);
  ASSERT_EQ(ContactsByPhone(rec.get(), out, 4, "400"), 1);
  EXPECT_STREQ(out[0].contactid, "");
  EXPECT_STREQ(out[0].lastname1, "Brandt");
  EXPECT_NE(log.Text().find("error db: DB field too long (> 63)"), std::string::npos);
}

TEST_F(Contacts, MoreMatchesThanCapacity) {
  std::string sql;
  // 70 matches for 64 slots. The check on out[63] expects rows in insertion order.
  for (int i = 0; i < 70; ++i) sql += ContactRow(("m" + std::to_string(i)).c_str(), "300", "309");
  Seed(sql);
  static ContactRecord out[64];
  EXPECT_EQ(ContactsByPhone(rec.get(), out, 64, "300"), 64);
  EXPECT_STREQ(out[63].contactid, "m63");
  EXPECT_EQ(Calls("ADSearch"), 0);  // no room left: the directory is not asked
}

TEST_F(Contacts, FailedAttributeLoadIsTriedAgain) {
  // Renaming the table makes the load query fail.
  Seed("ALTER TABLE ad_attributes RENAME TO ad_attributes_away;");
  EXPECT_EQ(AdAttributesLoad(rec.get()), 0);
  EXPECT_STREQ(AdAttributeName("lastname1"), "");
  static ContactRecord out[4];
  EXPECT_EQ(ContactsSearchDirectory(rec.get(), out, 4, "phone_int", "200"), 0);
  // Once the table is restored, this load runs because the failed one did not mark the map loaded.
  Seed("ALTER TABLE ad_attributes_away RENAME TO ad_attributes;");
  EXPECT_EQ(AdAttributesLoad(rec.get()), 1);
  EXPECT_STREQ(AdAttributeName("lastname1"), "sn");
  EXPECT_STREQ(AdAttributeName("title1"), "");  // empty attrib rows are ignored
  EXPECT_STREQ(AdAttributeName("LASTNAME1"), "");
  // One match, since CN=NoSid is skipped.
  EXPECT_EQ(ContactsSearchDirectory(rec.get(), out, 4, "phone_int", "200"), 1);
  EXPECT_EQ(ContactsSearchDirectory(rec.get(), out, 4, "department", "x"), 0);  // unmapped field
}

TEST(ContactDisplayName, Rules) {
  struct Case {
    const char* title1;
    const char* first;
    const char* last1;
    const char* last2;
    const char* gender;
    const char* expected;
  };
  // Gender matches without regard to case, other genders join with a blank, and a title alone
  // keeps its trailing blank.
  const Case cases[] = {
      {"Dr.", "Eva", "Brandt", "Kohl", "Frau", "Dr. Eva Brandt-Kohl"},
      {"Dr.", "Eva", "Brandt", "Kohl", "", "Dr. Eva Brandt Kohl"},
      {"", "Jan", "Brandt", "Kohl", "HERR", "Jan Brandt-Kohl"},
      {"", "", "Brandt", "Kohl", "firma", "Brandt Kohl"},
      {"", "", "Brandt", "", "", "Brandt"},
      {"Prof.", "", "", "", "", "Prof. "},
  };
  for (const Case& c : cases) {
    static ContactRecord k;
    memset(&k, 0, sizeof k);
    strcpy(k.title1, c.title1);
    strcpy(k.firstname1, c.first);
    strcpy(k.lastname1, c.last1);
    strcpy(k.lastname2, c.last2);
    strcpy(k.gender, c.gender);
    char out[64];
    EXPECT_STREQ(ContactDisplayName(nullptr, &k, out, sizeof out), c.expected);
  }
  static ContactRecord k;
  strcpy(k.lastname1, "Brandt");
  char tiny[4];
  // A 4-byte buffer holds 3 characters and the terminator.
  EXPECT_STREQ(ContactDisplayName(nullptr, &k, tiny, sizeof tiny), "Bra");
  // A null contact returns NULL but still clears out.
  EXPECT_EQ(ContactDisplayName(nullptr, nullptr, tiny, sizeof tiny), nullptr);
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(ContactDisplayName(nullptr, &k, tiny, 0), nullptr);
}

TEST_F(Contacts, SpokenNames) {
  // Only Brandt and frau have spoken forms, so the other words are said as written.
  Seed(
      "INSERT INTO soundslike VALUES('Brandt','Brant',1);"
      "INSERT INTO soundslike VALUES('frau','Frau',1);");
  static ContactRecord c;
  memset(&c, 0, sizeof c);
  strcpy(c.lastname1, "Brandt");
  // With only lastname1 set, the text has no trailing blank and is followed by the marker.
  EXPECT_EQ(ContactSayFullName(rec.get(), &c), 1);
  strcpy(c.title1, "Dr.");
  strcpy(c.firstname1, "Eva");
  strcpy(c.firstname2, "Maria");
  strcpy(c.lastname2, "Kohl");
  strcpy(c.department, "Vertrieb");
  strcpy(c.gender, "frau");
  EXPECT_EQ(ContactSayFullName(rec.get(), &c), 1);
  EXPECT_EQ(ContactSaySalutation(rec.get(), &c), 1);
  c.title1[0] = 0;
  ContactSaySalutation(rec.get(), &c);  // gender given: no first name
  c.gender[0] = 0;
  ContactSaySalutation(rec.get(), &c);  // neither: the first name
  // The title is not looked up, and the salutation drops the first name while a gender is given.
  EXPECT_EQ(say.said, (std::vector<std::string>{"Brant", "@100", "Dr. Eva Maria Brant Kohl, Vertrieb ", "@100",
                                                "Frau Dr. Brant Kohl ", "@200", "Frau Brant Kohl ", "@200",
                                                "Eva Brant Kohl ", "@200"}));
}

TEST_F(Contacts, SayAllNamesInLastNameOrder) {
  // Beta is unused and Aaron has an empty id, so only Alpha and Zeta are said, in lastname1 order.
  Seed(
      "INSERT INTO contact (contactid, lastname1, used) VALUES ('z', 'Zeta', 'yes');"
      "INSERT INTO contact (contactid, lastname1, used) VALUES ('a', 'Alpha', 'yes');"
      "INSERT INTO contact (contactid, lastname1, used) VALUES ('n', 'Beta', 'no');"
      "INSERT INTO contact (contactid, lastname1, used) VALUES ('', 'Aaron', 'yes');");
  LogWatch log(LogWatch::kFileOnly);
  ContactSayAllNames(rec.get());
  EXPECT_NE(log.Text().find("] note prompts: generated all prompts in "), std::string::npos) << log.Text();
  EXPECT_EQ(say.said, (std::vector<std::string>{"Alpha", "@100", "Alpha ", "@200", "Zeta", "@100", "Zeta ", "@200"}));
}
