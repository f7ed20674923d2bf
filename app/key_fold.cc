// The folds of --fold: fingerprints of names and addresses, phone digits and
// case-blind passwords. They run once per user in the load phase, so they
// work in fixed buffers on the stack and allocate nothing.
#include "app/key_fold.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>

#include "app/cp437.h"
#include "util/ascii.h"

namespace {

constexpr std::size_t kMaxTextLooked = 255;
// Each byte gives at most two letters ("ss"); words need a blank between them.
constexpr std::size_t kMaxFoldedLength = 2 * kMaxTextLooked;
constexpr std::size_t kMaxWords = (kMaxTextLooked + 1) / 2;

struct ShortForm {
  std::string_view word;
  std::string_view short_form;
};

constexpr ShortForm kAddressShortForms[] = {
    {"street", "st"}, {"avenue", "ave"}, {"road", "rd"},      {"drive", "dr"},
    {"lane", "ln"},   {"boulevard", "blvd"}, {"court", "ct"}, {"place", "pl"},
    {"apartment", "apt"}, {"suite", "ste"}, {"north", "n"},   {"south", "s"},
    {"east", "e"},    {"west", "w"},
};

using util::is_digit;

// Builds a zero-ended text in a key buffer, dropping what goes past its
// width.
class KeyText {
 public:
  explicit KeyText(std::span<char> key) : key_(key) { assert(!key.empty()); }

  void append(std::string_view text) {
    for (const char c : text) {
      if (length_ + 1 >= key_.size()) return;
      key_[length_++] = c;
    }
  }
  // Ends the text; a blank that a cut left at the end goes.
  void finish() {
    while (length_ > 0 && key_[length_ - 1] == ' ') --length_;
    key_[length_] = '\0';
  }

 private:
  std::span<char> key_;
  std::size_t length_ = 0;
};

// Letters as their lower-case ASCII base, digits as they are, anything else
// as a blank. Returns the folded length.
std::size_t fold_letters(std::string_view text, std::array<char, kMaxFoldedLength>& folded) {
  std::size_t length = 0;
  for (const char c : text.substr(0, kMaxTextLooked)) {
    const std::string_view base = cp437_letter_base(static_cast<unsigned char>(c));
    if (!base.empty()) {
      for (const char letter : base) folded[length++] = letter;
    } else {
      folded[length++] = is_digit(c) ? c : ' ';
    }
  }
  return length;
}

// Splits on blanks; returns the number of words.
std::size_t split_words(std::string_view text, std::array<std::string_view, kMaxWords>& words) {
  std::size_t count = 0;
  std::size_t start = text.find_first_not_of(' ');
  while (start != std::string_view::npos && count < words.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words[count++] = text.substr(start, end - start);
    start = text.find_first_not_of(' ', end);
  }
  return count;
}

std::string_view address_short_form(std::string_view word) {
  for (const ShortForm& form : kAddressShortForms) {
    if (word == form.word) return form.short_form;
  }
  return word;
}

}  // namespace

void fold_fingerprint(std::string_view text, Fingerprint kind, std::span<char> key) {
  std::array<char, kMaxFoldedLength> folded;
  const std::size_t folded_length = fold_letters(text, folded);
  std::array<std::string_view, kMaxWords> words;
  const auto first = words.begin();
  auto last = first + static_cast<std::ptrdiff_t>(split_words({folded.data(), folded_length}, words));
  if (kind == Fingerprint::kAddress) std::transform(first, last, first, address_short_form);
  std::sort(first, last);
  last = std::unique(first, last);
  KeyText out(key);
  for (auto word = first; word != last; ++word) {
    if (word != first) out.append(" ");
    out.append(*word);
  }
  out.finish();
}

void fold_phone(std::string_view phone, std::string_view area_code, std::span<char> key) {
  // The reader's phone texts hold at most 15 characters.
  std::array<char, 32> digits;
  std::size_t count = 0;
  for (const char c : phone) {
    if (is_digit(c) && count < digits.size()) digits[count++] = c;
  }
  std::string_view number(digits.data(), count);
  KeyText out(key);
  if (count == 11 && number.front() == '1') {
    number.remove_prefix(1);
  } else if (count == 7) {
    for (const char c : area_code) {
      if (is_digit(c)) out.append({&c, 1});
    }
  }
  out.append(number);
  out.finish();
}

void fold_password(std::string_view password, std::span<char> folded) {
  assert(!folded.empty());
  const std::size_t length = std::min(password.size(), folded.size() - 1);
  for (std::size_t i = 0; i < length; ++i) {
    const char c = password[i];
    folded[i] = util::to_upper_ascii(c);
  }
  folded[length] = '\0';
}
