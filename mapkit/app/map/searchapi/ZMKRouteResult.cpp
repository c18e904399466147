/*
 * Keeps a route step's point count between zero and its owned array's length.
 */
#include "mapkit/app/map/searchapi/ZMKRouteResult.h"

#include <cstdint>
#include <utility>

namespace _zenmo_framework {

void ZMKRouteStep::setPoints(std::unique_ptr<ZMKMapPoint[]> points, size_t length) {
  m_points = std::move(points);
  // A null array counts as empty, whatever length came with it.
  m_pointsLength = m_points ? length : 0;
  m_pointsCount = m_pointsLength > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(m_pointsLength);
}

void ZMKRouteStep::setPointsCount(int32_t count) {
  if (count < 0) count = 0;
  // With 5 points held, 9 becomes 5.
  if (static_cast<size_t>(count) > m_pointsLength) count = static_cast<int32_t>(m_pointsLength);
  m_pointsCount = count;
}

}  // namespace _zenmo_framework
