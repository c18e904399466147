#include "platform/foundation/data_detector.h"

#include <algorithm>

#include "platform/foundation/codec.h"

namespace plat::foundation {

namespace {

struct Char {
  uint32_t cp;
  size_t u16;    // UTF-16 offset
  size_t byte;   // UTF-8 offset
  size_t bytes;  // UTF-8 length in the input
};

// Decodes UTF-8 as every reader of the text does (DecodeUtf8), so that the
// ranges count the same UTF-16 units as the text's length.
std::vector<Char> Decode(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size() + 1);
  size_t i = 0, u16 = 0;
  while (i < s.size()) {
    uint32_t cp;
    const size_t len = DecodeUtf8(s, i, &cp);
    out.push_back({cp, u16, i, len});
    u16 += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  out.push_back({0, u16, s.size(), 0});  // sentinel
  return out;
}

bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(uint32_t c) { return IsDigit(c) || IsAsciiLetter(c); }
uint32_t Lower(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Characters that may stand in an address: ASCII graphics but for a few,
// and non-ASCII below the general punctuation block (not blanks, CJK,
// full-width forms, emoji or U+FFFD).
bool IsLinkChar(uint32_t c) {
  if (c < 0x80) {
    if (c <= 0x20 || c == 0x7F) return false;
    switch (c) {
      case '<': case '>': case '"': case '{': case '}': case '|': case '\\': case '^': case '`':
        return false;
      default:
        return true;
    }
  }
  return c > 0xA0 && c < 0x2000;
}

// Characters that join a word to an address or a number before it.
bool IsWordish(uint32_t c) {
  if (IsAlnum(c)) return true;
  switch (c) {
    case '.': case '-': case '_': case '@': case '/': case ':': case '%': case '+': case '=': case '&':
    case '?': case '#': case '~':
      return true;
    default:
      return false;
  }
}

bool IsHostChar(uint32_t c) { return IsAlnum(c) || c == '-' || c == '.'; }

// Whether the text at i starts with the ASCII word, in any case.
bool StartsWithNoCase(const std::vector<Char>& t, size_t i, std::string_view word) {
  if (i + word.size() >= t.size()) return false;  // the sentinel is never part of a word
  for (size_t k = 0; k < word.size(); ++k) {
    if (Lower(t[i + k].cp) != static_cast<uint32_t>(word[k])) return false;
  }
  return true;
}

std::string Slice(std::string_view s, const std::vector<Char>& t, size_t from, size_t to) {
  std::string out;
  for (size_t k = from; k < to; ++k) {
    if (t[k].cp == 0xFFFD && t[k].bytes == 1) {  // a malformed byte
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(t[k].byte, t[k].bytes));
    }
  }
  return out;
}

// Drops trailing ".,;:!?" and unmatched ")" from [from, to).
size_t TrimLinkEnd(const std::vector<Char>& t, size_t from, size_t to) {
  long open = 0, close = 0;
  for (size_t k = from; k < to; ++k) {
    if (t[k].cp == '(') ++open;
    else if (t[k].cp == ')') ++close;
  }
  while (to > from) {
    const uint32_t c = t[to - 1].cp;
    if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?') {
      --to;
    } else if (c == ')' && close > open) {
      --close;
      --to;
    } else {
      break;
    }
  }
  return to;
}

// A bare host [from, end): labels of letters, digits and "-", at least two,
// the last one letters only and two or more long. Sets *end past the host.
bool BareHost(const std::vector<Char>& t, size_t from, size_t* end) {
  size_t j = from;
  while (j < t.size() - 1 && IsHostChar(t[j].cp)) ++j;
  size_t e = j;
  while (e > from && t[e - 1].cp == '.') --e;  // a sentence's full stop
  if (e == from || !IsAlnum(t[from].cp)) return false;
  size_t dots = 0, label = from;
  for (size_t k = from; k < e; ++k) {
    if (t[k].cp == '.') {
      if (k == label) return false;  // empty label
      ++dots;
      label = k + 1;
    }
  }
  if (dots == 0 || e - label < 2) return false;
  for (size_t k = label; k < e; ++k) {
    if (!IsAsciiLetter(t[k].cp)) return false;
  }
  *end = e;
  return true;
}

void FindLinks(std::string_view s, const std::vector<Char>& t, std::vector<TextCheckingResult>* out) {
  const size_t n = t.size() - 1;
  size_t i = 0;
  while (i < n) {
    if (!IsAlnum(t[i].cp) || (i > 0 && IsWordish(t[i - 1].cp))) {
      ++i;
      continue;
    }
    // i starts a word; an address runs on over every address character.
    // Measured only for a link that takes it: a word that starts no link
    // must not walk the rest of the text.
    const auto run = [&] {
      size_t r = i;
      while (r < n && IsLinkChar(t[r].cp)) ++r;
      return r;
    };
    size_t word = i;
    while (word < n && IsWordish(t[word].cp)) ++word;
    size_t end = 0;
    bool scheme = false, found = false;
    if (StartsWithNoCase(t, i, "http://") || StartsWithNoCase(t, i, "https://")) {
      const size_t host = i + (Lower(t[i + 4].cp) == 's' ? 8 : 7);
      if (host < n && IsAlnum(t[host].cp)) {
        scheme = found = true;
        end = run();
      }
    } else if (BareHost(t, i, &end)) {
      // Not the domain of an address ("a.b@c.cn" is no link).
      found = t[end].cp != '@' && t[end].cp != '_';
      if (found) {
        const uint32_t c = t[end].cp;
        if (c == '/' || c == '?' || c == '#' || c == ':') end = run();
      }
    }
    if (found) end = TrimLinkEnd(t, i, end);
    if (!found || end <= i) {
      i = word;  // no link starts in this word
      continue;
    }
    TextCheckingResult r;
    r.resultType = kTextCheckingTypeLink;
    r.location = t[i].u16;
    r.length = t[end].u16 - t[i].u16;
    r.url = (scheme ? "" : "http://") + Slice(s, t, i, end);
    out->push_back(std::move(r));
    i = end;
  }
}

bool IsPhoneSeparator(uint32_t c) { return c == ' ' || c == '-' || c == '(' || c == ')'; }

bool ValidNumber(const std::string& digits, bool plus) {
  const size_t len = digits.size();
  if (plus) return len >= 8 && len <= 15;
  if (len == 11 && digits[0] == '1' && digits[1] >= '3' && digits[1] <= '9') return true;  // mobile
  if (digits[0] == '0' && len >= 10 && len <= 12 && digits[1] != '0') return true;       // area code
  if (len == 10 && (digits.compare(0, 3, "400") == 0 || digits.compare(0, 3, "800") == 0)) return true;
  return false;
}

void FindNumbers(std::string_view s, const std::vector<Char>& t, std::vector<TextCheckingResult>* out) {
  const size_t n = t.size() - 1;
  // A digit after one of ":./-" that follows a digit is a time, date or decimal.
  auto joinedToDigit = [&](size_t k) {
    return k >= 2 && (t[k - 1].cp == ':' || t[k - 1].cp == '.' || t[k - 1].cp == '/' || t[k - 1].cp == '-') &&
           IsDigit(t[k - 2].cp);
  };
  size_t i = 0;
  while (i < n) {
    const uint32_t c = t[i].cp;
    const bool startChar = IsDigit(c) || ((c == '+' || c == '(') && i + 1 < n && IsDigit(t[i + 1].cp));
    if (!startChar) {
      ++i;
      continue;
    }
    if (i > 0 && (IsAlnum(t[i - 1].cp) || t[i - 1].cp == '_' || t[i - 1].cp == '+' || joinedToDigit(i))) {
      // Inside a word or a figure: skip the whole alphanumeric run.
      while (i < n && (IsAlnum(t[i].cp) || t[i].cp == '_')) ++i;
      if (i < n && !IsAlnum(t[i].cp)) ++i;
      continue;
    }
    const bool plus = c == '+';
    size_t j = c == '+' || c == '(' ? i + 1 : i;
    struct Group {
      size_t from, to;
      bool blankBefore;  // only blanks separate it from the previous group
    };
    std::vector<Group> groups;
    size_t digitCount = 0;
    bool blank = false;
    while (j < n && IsDigit(t[j].cp)) {
      size_t a = j;
      while (j < n && IsDigit(t[j].cp)) ++j;
      groups.push_back({a, j, blank});
      digitCount += j - a;
      if (digitCount > 16) break;
      size_t k = j, seps = 0;
      bool onlyBlanks = true;
      while (k < n && IsPhoneSeparator(t[k].cp) && seps < 2) {
        if (t[k].cp != ' ') onlyBlanks = false;
        ++k;
        ++seps;
      }
      if (seps == 0 || k >= n || !IsDigit(t[k].cp)) break;
      blank = onlyBlanks;
      j = k;
    }
    const size_t last = groups.back().to;
    auto inWord = [&](size_t e) {
      const uint32_t next = t[e].cp;
      if (IsAlnum(next) || next == '_') return true;
      return (next == ':' || next == '.' || next == '/' || next == '-') && e + 1 < n && IsDigit(t[e + 1].cp);
    };
    bool matched = false;
    if (digitCount <= 16 && !inWord(last)) {
      // The longest run of groups that is a number; shorter ones end at a blank.
      for (size_t k = groups.size(); k-- > 0;) {
        if (k + 1 < groups.size() && !groups[k + 1].blankBefore) continue;
        std::string digits;
        for (size_t g = 0; g <= k; ++g) {
          for (size_t p = groups[g].from; p < groups[g].to; ++p) digits.push_back(static_cast<char>(t[p].cp));
        }
        // A date written "yyyy-m-d".
        const bool date = k >= 1 && groups[0].to - groups[0].from == 4 && t[groups[0].to].cp == '-' &&
                          groups[1].to - groups[1].from <= 2;
        if (date || !ValidNumber(digits, plus)) continue;
        size_t e = groups[k].to;
        if (e < n && t[e].cp == ')' && t[i].cp == '(') ++e;
        TextCheckingResult r;
        r.resultType = kTextCheckingTypePhoneNumber;
        r.location = t[i].u16;
        r.length = t[e].u16 - t[i].u16;
        r.phoneNumber = Slice(s, t, i, e);
        out->push_back(std::move(r));
        i = e;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    // Try again at the next group that stands after blanks, else past them all.
    size_t next = last;
    for (size_t g = 1; g < groups.size(); ++g) {
      if (groups[g].blankBefore) {
        next = groups[g].from;
        break;
      }
    }
    if (next == last) {
      while (next < n && (IsAlnum(t[next].cp) || t[next].cp == '_')) ++next;
    }
    i = std::max(next, i + 1);
  }
}

}  // namespace

std::shared_ptr<DataDetector> DataDetector::Create(uint64_t types, uint64_t options, std::string* error) {
  if (!(types & (kTextCheckingTypeLink | kTextCheckingTypePhoneNumber))) {
    if (error) *error = "DataDetector: no supported checking type in " + std::to_string(types);
    return nullptr;
  }
  return std::shared_ptr<DataDetector>(new DataDetector(types, options));
}

void DataDetector::EnumerateMatches(std::string_view text,
                                    const std::function<void(const TextCheckingResult&)>& fn) const {
  for (const auto& r : MatchesInString(text)) fn(r);
}

std::vector<TextCheckingResult> DataDetector::MatchesInString(std::string_view text) const {
  const std::vector<Char> t = Decode(text);
  std::vector<TextCheckingResult> links, numbers;
  if (types_ & kTextCheckingTypeLink) FindLinks(text, t, &links);
  if (types_ & kTextCheckingTypePhoneNumber) {
    // Numbers inside links are part of the address, whether links are asked for or not.
    std::vector<TextCheckingResult> all;
    if (!(types_ & kTextCheckingTypeLink)) FindLinks(text, t, &links);
    FindNumbers(text, t, &all);
    size_t li = 0;
    for (auto& r : all) {
      while (li < links.size() && links[li].location + links[li].length <= r.location) ++li;
      const bool overlaps = li < links.size() && links[li].location < r.location + r.length;
      if (!overlaps) numbers.push_back(std::move(r));
    }
    if (!(types_ & kTextCheckingTypeLink)) links.clear();
  }
  std::vector<TextCheckingResult> out;
  out.reserve(links.size() + numbers.size());
  std::merge(links.begin(), links.end(), numbers.begin(), numbers.end(), std::back_inserter(out),
             [](const TextCheckingResult& a, const TextCheckingResult& b) { return a.location < b.location; });
  return out;
}

}  // namespace plat::foundation
