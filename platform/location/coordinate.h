// The platform's geographic coordinate: degrees, latitude first.
#pragma once

namespace plat::location {

struct CLLocationCoordinate2D {
  double latitude = 0;
  double longitude = 0;
};

}  // namespace plat::location
