/*
 * Turns a tap's hit records into one click event whose nodeKind and optional traffic or
 * street-scape part tell the receiver how to react. Records are read in order into shared
 * elements, and traffic times pass through the local time helper. MapView::handleClickEvent
 * branches on the fields set here.
 */
#include "mapkit/view/MapEventObj.h"

#include "platform/foundation/date_format.h"

namespace _zenmo_framework {

namespace {

constexpr int kKindPoi = 4;
constexpr int kKindStreetScape = 20;
constexpr int kKindTrafficEvent = 22;

}  // namespace

std::tm ZMLocalTime(int64_t seconds) {
  const int offset = plat::foundation::UtcOffsetMinutes(static_cast<double>(seconds));
  // The offset is added first and gmtime_r splits the sum without a zone shift of its own: 480
  // minutes moves 0 to 28800, which reads as 08:00.
  const time_t local = static_cast<time_t>(seconds + static_cast<int64_t>(offset) * 60);
  std::tm out{};
  gmtime_r(&local, &out);
  return out;
}

std::shared_ptr<MapEventObj> ZMBuildClickEvent(const CVArray<tag_PaoPaoAttribute, tag_PaoPaoAttribute&>& records) {
  if (records.GetSize() < 1) return nullptr;
  auto event = std::make_shared<MapEventObj>();
  for (int i = 0; i < records.GetSize(); ++i) {
    const tag_PaoPaoAttribute& r = records[i];
    event->nodeKind = r.nType;
    auto element = std::make_shared<ZMGeoElement>();
    element->uid = ZMUtf8(r.strUid);
    std::string text = ZMUtf8(r.strText);
    std::erase(text, '\\');
    if (!text.empty()) element->text = text;
    element->index = r.nIn;
    element->pt = ZMPoint{static_cast<double>(r.point.x), static_cast<double>(r.point.y)};
    if (r.nType == kKindStreetScape) {
      auto scene = std::make_shared<ZMStreetScapeEvent>();
      scene->geo = element;
      scene->moveDir = r.fMoveDir;
      event->streetScapeEvent = scene;
    } else if (r.nType == kKindTrafficEvent) {
      auto its = std::make_shared<ZMItsEvent>();
      its->geo = element;
      its->startTime = ZMLocalTime(r.ieStartTime);
      its->endTime = ZMLocalTime(r.ieEndTime);
      its->strDetail = ZMUtf8(r.strIeDetail);
      // Going through uint32_t stops sign extension: -1 becomes 4294967295.
      its->timeStart = static_cast<uint64_t>(static_cast<uint32_t>(r.ieStartTime));
      its->timeEnd = static_cast<uint64_t>(static_cast<uint32_t>(r.ieEndTime));
      event->itsEvent = its;
    }
    event->dataset.push_back(element);
    // Only POIs accumulate; the first record of another kind is kept and ends the loop, so kinds
    // 4, 4, 22, 4 give three elements and nodeKind 22.
    if (r.nType != kKindPoi) break;
  }
  return event;
}

}  // namespace _zenmo_framework
