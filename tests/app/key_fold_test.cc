// The folds of --fold, as tables of cases: each item's examples of the same
// person typed twice, accents, punctuation only, folds that leave nothing
// and folds longer than the key.
#include "app/key_fold.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// The key widths of the work files: 40 for names and addresses, 12 for
// phone numbers and password keys.
using LongKey = std::array<char, 41>;
using ShortKey = std::array<char, 13>;

std::string fingerprint(const std::string& text, Fingerprint kind) {
  LongKey key;
  key.fill('#');
  fold_fingerprint(text, kind, key);
  return key.data();
}

struct FoldCase {
  const char* text;
  const char* folded;
};

TEST(KeyFoldTest, NamesFoldToTheirSortedWords) {
  const FoldCase cases[] = {
      {"JOHN SMITH", "john smith"},
      {"Smith, John", "john smith"},
      {"  smith\t JOHN. ", "john smith"},
      {"Jos\x82 Garc\xA1" "a", "garcia jose"},  // e-acute, i-acute
      {"JOSE GARCIA", "garcia jose"},
      {"J\x81rgen M\x9Aller", "jurgen muller"},  // u-umlaut, U-umlaut
      {"\x92sop \x91sop", "aesop"},               // the ligatures; the repeat dropped
      {"Hans Gro\xE1", "gross hans"},             // sharp s
      {"Smith \xE0\xE2\xE3 \xC9\xCD\xBB", "smith"},  // Greek and box drawing are blanks
      {"O'Brien 2nd", "2nd brien o"},
      {"Street North", "north street"},  // short forms are for addresses only
      {"--- ,,, ...", ""},
      {"", ""},
  };
  for (const FoldCase& c : cases) {
    EXPECT_EQ(fingerprint(c.text, Fingerprint::kName), c.folded) << c.text;
  }
}

TEST(KeyFoldTest, AddressesFoldToTheirSortedShortWords) {
  const FoldCase cases[] = {
      {"12 Main Street", "12 main st"},
      {"12 main st.", "12 main st"},
      {"12 MAIN ST", "12 main st"},
      {"Apartment 5, 100 North Road", "100 5 apt n rd"},
      {"100 N. Rd., Apt #5", "100 5 apt n rd"},
      {"1 West Boulevard Suite 4", "1 4 blvd ste w"},
      {"2 Avenue Court Place Lane Drive", "2 ave ct dr ln pl"},
      {"9 East South St", "9 e s st"},
      {"St. Street ST", "st"},
      {"1 Streets Mainstreet", "1 mainstreet streets"},  // whole words only
      {"Hauptstra\xE1" "e 5", "5 hauptstrasse"},
      {"#-/ \xB0\xB1", ""},
  };
  for (const FoldCase& c : cases) {
    EXPECT_EQ(fingerprint(c.text, Fingerprint::kAddress), c.folded) << c.text;
  }
}

TEST(KeyFoldTest, FingerprintIsCutToTheKeyWidthWithoutATrailingBlank) {
  const FoldCase cases[] = {
      {"Zyxwvutsrq Abcdefghij Klmnopqrst Uvwxyzabcd Efghijklmn",
       "abcdefghij efghijklmn klmnopqrst uvwxyza"},
      // The cut falls just after the second word: the blank goes.
      {"bbbbbbbbbbbbbbbbbbb aaaaaaaaaaaaaaaaaaa ccc", "aaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbb"},
      // Thirty sharp s from a 30-byte text: 60 letters, cut to 40.
      {"\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1"
       "\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1\xE1",
       "ssssssssssssssssssssssssssssssssssssssss"},
  };
  for (const FoldCase& c : cases) {
    EXPECT_EQ(fingerprint(c.text, Fingerprint::kName), c.folded) << c.text;
  }
  std::array<char, 6> narrow;
  fold_fingerprint("Smith, John", Fingerprint::kName, narrow);
  EXPECT_STREQ(narrow.data(), "john");
}

struct PhoneCase {
  const char* phone;
  const char* area_code;
  const char* folded;
};

TEST(KeyFoldTest, PhoneNumbersFoldToTheirDigits) {
  const PhoneCase cases[] = {
      {"216-555-1234", "216", "2165551234"},
      {"(216) 555-1234", "216", "2165551234"},
      {"216 555 1234", "216", "2165551234"},
      {"1-216-555-1234", "216", "2165551234"},  // eleven digits lose the leading 1
      {"12165551234", "216", "2165551234"},
      {"21655512349", "216", "21655512349"},    // eleven, but no leading 1
      {"555-1234", "330", "3305551234"},        // seven get the area code
      {"555-1234", "", "5551234"},
      {"555-1234", "3x0", "305551234"},         // only the area code's digits
      {"1-800-FLOWERS", "216", "1800"},
      {"+44 20 7946 0958 x12", "216", "442079460958"},  // cut to 12
      {"none", "216", ""},
      {"", "216", ""},
  };
  for (const PhoneCase& c : cases) {
    ShortKey key;
    key.fill('#');
    fold_phone(c.phone, c.area_code, key);
    EXPECT_STREQ(key.data(), c.folded) << c.phone << " with " << c.area_code;
  }
}

TEST(KeyFoldTest, PasswordsAreUpperCasedAsciiOnly) {
  const FoldCase cases[] = {
      {"Secret", "SECRET"},
      {"sEcReT", "SECRET"},
      {"p\x82ss w0rd!", "P\x82SS W0RD!"},
      {"abcdefghijkl", "ABCDEFGHIJ"},  // cut to what the buffer holds
      {"", ""},
  };
  for (const FoldCase& c : cases) {
    std::array<char, 11> folded;
    folded.fill('#');
    fold_password(c.text, folded);
    EXPECT_STREQ(folded.data(), c.folded) << c.text;
  }
}

}  // namespace
