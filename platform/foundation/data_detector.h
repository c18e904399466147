// The platform's data detector for links and phone numbers in text, in one
// linear pass (no regular expressions: they recurse on long texts). Ranges
// count UTF-16 code units; bytes that are not UTF-8 read as U+FFFD.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat::foundation {

// Checking types, numbered as the platform numbers them.
enum TextCheckingType : uint64_t {
  kTextCheckingTypeLink = 1ULL << 5,          // 32
  kTextCheckingTypePhoneNumber = 1ULL << 11,  // 2048
};

struct TextCheckingResult {
  uint64_t resultType = 0;
  size_t location = 0;  // UTF-16
  size_t length = 0;
  std::string url;          // links: the address ("http://" added where none was written)
  std::string phoneNumber;  // numbers: the text as written
};

class DataDetector {
 public:
  // Null (and the reason in *error) for a set with neither links nor numbers.
  static std::shared_ptr<DataDetector> Create(uint64_t types, uint64_t options = 0, std::string* error = nullptr);
  virtual ~DataDetector() = default;

  uint64_t checkingTypes() const { return types_; }
  uint64_t options() const { return options_; }

  // The matches in text order.
  std::vector<TextCheckingResult> MatchesInString(std::string_view text) const;
  void EnumerateMatches(std::string_view text, const std::function<void(const TextCheckingResult&)>& fn) const;

 protected:
  DataDetector(uint64_t types, uint64_t options) : types_(types), options_(options) {}

 private:
  uint64_t types_;
  uint64_t options_;
};

}  // namespace plat::foundation
