/*
 * Lists public-service accounts in sections by the first letter of their names' pinyin initials
 * and opens a chat for the selected one. On load the accounts are taken from the client, grouped
 * on a background queue and published on the main queue, where the table's callbacks read them. A
 * section number is an index into allKeys, and the key found there leads to the rows in
 * allFriends, so the two belong together. generation_ numbers the requests, so a grouping
 * overtaken by a newer one is dropped.
 */
#include "messaging/ui/screens/public_service/public_service_list_view_controller.h"

#include <algorithm>

#include "messaging/client/im/im_client.h"
#include "messaging/ui/screens/public_service/public_service_chat_view_controller.h"
#include "messaging/ui/screens/public_service_search_parts.h"
#include "messaging/ui/utility/hanzi_pinyin.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/codec.h"
#include "platform/ui/controller.h"

namespace {

constexpr char kCellIdentifier[] = "TLPublicServiceListViewCell";

// Upper case of a Latin-1 character (the letters that stay within it).
uint32_t UpperLatin1(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // 0xE9 becomes 0xC9, for example. 0xF7 is the division sign and has no capital; 0xFF is a letter
  // whose capital lies outside Latin-1, so it stays.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

// The UTF-16 units of UTF-8 text as a name's characters are counted: a
// byte that starts no well-formed sequence is one unit U+FFFD; an encoded
// surrogate stays one (lone) unit.
std::u16string Utf16Units(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte's top bits: 110 means 2, 1110 means 3, 11110 means 4. A
    // continuation byte or any other value gives 0 and counts as malformed.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out.push_back(u'\uFFFD');
      // Moves on by one byte only, so a good sequence right after a broken one is still read.
      ++i;
      continue;
    }
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    // Each further byte adds six bits: E4 B8 AD gives 4, then 0x138, then 0x4E2D.
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    // Four-byte forms can reach beyond Unicode's last code point; such a sequence becomes one
    // U+FFFD for all its four bytes.
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // Splits the value into a surrogate pair: U+1F600 leaves 0xF600, whose upper ten bits give
      // D83D and lower ten DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The first character of UTF-8 text.
std::string FirstCharacter(const std::string& text) {
  if (text.empty()) return "";
  const unsigned char c = text[0];
  const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return text.substr(0, std::min(n, text.size()));
}

}  // namespace

std::optional<std::string> TLPinyinInitials(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string out;
  for (const char16_t unit : Utf16Units(*name)) {
    const auto byte = static_cast<unsigned char>(hanziPinyinInitial(unit));
    // A low byte of 0x80 or more is its Latin-1 character, never a lone
    // byte; 0 would end a C text and is left out.
    if (byte != 0) plat::foundation::AppendUtf8(out, UpperLatin1(byte));
  }
  return out;
}

TLPublicServiceSections TLGroupPublicServices(const std::vector<TLPublicServiceProfilePtr>& accounts) {
  TLPublicServiceSections out;
  for (const auto& account : accounts) {
    if (!account) continue;
    const std::optional<std::string> initials = TLPinyinInitials(account->name);
    // An account without a name, or whose name yields no initials, appears in no section, so the
    // rows can be fewer than the accounts.
    if (!initials || initials->empty()) continue;
    const auto first = static_cast<unsigned char>((*initials)[0]);
    // Looks at the first byte only. An accented capital such as É begins with 0xC3 in UTF-8, is no
    // ASCII letter and so goes under "#".
    if (IsAsciiLetter(first)) out.allFriends[FirstCharacter(*initials)].push_back(account);
    else out.tempOtherArr.push_back(account);
  }
  if (!out.tempOtherArr.empty()) out.allFriends["#"] = out.tempOtherArr;
  for (const auto& [key, list] : out.allFriends) out.allKeys.push_back(key);
  // The order is by byte value, and "#" (0x23) comes before "A" (0x41), so the section of the
  // others stands first.
  std::sort(out.allKeys.begin(), out.allKeys.end());
  return out;
}

void TLPublicServiceListViewController::ViewDidLoad() {
  TableViewController::ViewDidLoad();
  if (auto* nav = navigationController()) nav->navigationBar().SetTintColor(plat::ui::Color::WhiteColor());
  tableView()->SetTableFooterView(plat::ui::View::Create());
  getAllData();
  navigationItem().title = tlkit::Localized("PublicService");
}

void TLPublicServiceListViewController::getAllData() {
  friends = TLIMClient::sharedTLIMClient().getPublicServiceList().value_or(std::vector<TLPublicServiceProfilePtr>{});
  // With nine accounts or fewer the table shows neither section titles nor the index at its side;
  // both callbacks check this flag.
  if (friends.size() <= 9) hideSectionHeader = true;
  keys.clear();
  for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
  keys.emplace_back("#");
  allFriends.clear();
  allKeys.clear();
  // Grouped apart from what the table reads, then published whole with the
  // reload.
  std::weak_ptr<TLPublicServiceListViewController> weak =
      std::static_pointer_cast<TLPublicServiceListViewController>(shared_from_this());
  auto accounts = friends;
  const uint64_t generation = ++generation_;
  // The block holds its own copy of the accounts and only a weak reference, so the grouping
  // touches no member off the main queue and does not keep a closed screen alive.
  plat::dispatch::Global()->Async([weak, accounts, generation] {
    auto grouped = std::make_shared<TLPublicServiceSections>(TLGroupPublicServices(accounts));
    plat::dispatch::Main()->Async([weak, grouped, generation] {
      auto self = weak.lock();
      // Checked on the main queue, right before publishing: the screen may be gone, or a later
      // call may have raised generation_ since this grouping began.
      if (!self || self->generation_ != generation) return;
      self->allFriends = std::move(grouped->allFriends);
      self->allKeys = std::move(grouped->allKeys);
      self->tempOtherArr = std::move(grouped->tempOtherArr);
      self->tableView()->ReloadData();
    });
  });
}

std::optional<std::map<std::string, std::vector<TLPublicServiceProfilePtr>>>
TLPublicServiceListViewController::sortedArrayWithPinYinDic(
    const std::optional<std::vector<TLPublicServiceProfilePtr>>& accounts) {
  if (!accounts) return std::nullopt;
  // Makes a background grouping still under way stale, as it would otherwise overwrite the keys
  // set below.
  ++generation_;
  TLPublicServiceSections grouped = TLGroupPublicServices(*accounts);
  tempOtherArr = grouped.tempOtherArr;
  allKeys = grouped.allKeys;
  return grouped.allFriends;
}

// The pointer leads into allFriends and holds only until that map is next replaced, so callers use
// it at once. Null stands for a section out of range or a key with no entry, which NumberOfRows
// turns into 0 rows.
const std::vector<TLPublicServiceProfilePtr>* TLPublicServiceListViewController::Section(long section) const {
  if (section < 0 || section >= static_cast<long>(allKeys.size())) return nullptr;
  auto it = allFriends.find(allKeys[static_cast<size_t>(section)]);
  return it == allFriends.end() ? nullptr : &it->second;
}

long TLPublicServiceListViewController::NumberOfSections(plat::ui::TableView&) {
  return static_cast<long>(allKeys.size());
}

long TLPublicServiceListViewController::NumberOfRows(plat::ui::TableView&, long section) {
  const auto* list = Section(section);
  return list ? static_cast<long>(list->size()) : 0;
}

plat::ui::TableViewCellPtr TLPublicServiceListViewController::CellForRow(plat::ui::TableView& table,
                                                                        const plat::ui::IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<TLPublicServiceListViewCell>(table.DequeueReusableCell(kCellIdentifier));
  if (!cell) cell = TLPublicServiceListViewCell::initWithStyle(plat::ui::TableViewCellStyle::kDefault, kCellIdentifier);
  const auto* list = Section(path.section);
  if (!list || path.row < 0 || path.row >= static_cast<long>(list->size())) return cell;
  const auto& account = (*list)[static_cast<size_t>(path.row)];
  cell->setName(account->name);
  cell->setDescription(account->introduction);
  cell->setPortraitUrl(account->portraitUrl);
  return cell;
}

std::optional<std::vector<std::string>> TLPublicServiceListViewController::SectionIndexTitles(plat::ui::TableView&) {
  if (hideSectionHeader) return std::nullopt;
  return allKeys;
}

std::optional<std::string> TLPublicServiceListViewController::TitleForHeader(plat::ui::TableView&, long section) {
  if (hideSectionHeader || section < 0 || section >= static_cast<long>(allKeys.size())) return std::nullopt;
  return allKeys[static_cast<size_t>(section)];
}

void TLPublicServiceListViewController::DidSelectRow(plat::ui::TableView&, const plat::ui::IndexPath& path) {
  const auto* list = Section(path.section);
  if (!list || path.row < 0 || path.row >= static_cast<long>(list->size())) return;
  const auto& account = (*list)[static_cast<size_t>(path.row)];
  auto chat = std::make_shared<TLPublicServiceChatViewController>();
  chat->conversationType = account->publicServiceType;
  chat->targetId = account->publicServiceId;
  chat->userName = account->name;
  chat->navigationTitle = account->name.value_or("");
  // The title is set before the push, so the chat already carries it when it slides in; an account
  // without a name gives an empty one.
  chat->navigationItem().title = chat->navigationTitle;
  if (auto* nav = navigationController()) nav->PushViewController(chat, true);
}
