// The two notices of the photo screens: the cloud notice (an alert view
// without buttons that closes itself after a second of clock time) and the
// message alert (an alert controller from system 8 on, an alert view before).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/alert.h"
#include "platform/ui/controller.h"

constexpr int64_t kTLCloudNoticeMs = 1000;
constexpr size_t kTLMaxChosenPhotos = 9;
inline const char* const kTLTooManyPhotos = "最多只能选择9张照片";

// Shows the notice titled with "PhotoOniCloud"; a one-shot timer dismisses it.
std::shared_ptr<plat::ui::AlertView> TLShowPhotoOnCloudNotice();
void TLShowPhotoAlertWithMessage(plat::ui::ViewController& presenter, const std::string& message);

namespace plat::ui {
class Button;
class Layer;
class View;
}  // namespace plat::ui

// The select mark's bounce: scale 0.7, 0.92, then 1.0 over 0.15, 0.15 and
// 0.1 s, each step beginning from the current state.
void TLAnimateSelectMark(plat::ui::Layer& layer);

// The count badge left of a send button: made and added to the bar when
// missing and count > 0, titled "%lu"; removed from the bar at 0 (the
// handle keeps the old button, the next showing makes a new one).
void TLUpdateSendCountBadge(std::shared_ptr<plat::ui::Button>& badge, plat::ui::View& bar,
                            const plat::ui::Button& send, size_t count, const std::function<void()>& tapped);

// A bar button 30 high, centred vertically in the bar, with its leading
// (left) or trailing (right) edge 10 inside the bar's edge.
void TLPinBarButton(plat::ui::View& bar, const std::shared_ptr<plat::ui::Button>& button, bool left,
                    const std::string& name);
