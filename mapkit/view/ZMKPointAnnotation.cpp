/*
 * Moves a point marker and posts a notification when the coordinate differs; the store comes
 * before the post, so observers read the new position.
 */
#include "mapkit/view/ZMKPointAnnotation.h"

#include "mapkit/view/ZMKMapView.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

void ZMKPointAnnotation::setCoordinate(CLLocationCoordinate2D c) {
  if (c.latitude == coordinate_.latitude && c.longitude == coordinate_.longitude) return;
  coordinate_ = c;
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationUptateAnnotationCoordinate);
}

}  // namespace _zenmo_framework
