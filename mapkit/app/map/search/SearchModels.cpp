/*
 * Holds the model methods that do more than read a field: the city text of a node, and the copy of
 * a car route, which builds its steps anew through the step copy.
 */
#include "mapkit/app/map/search/SearchModels.h"

namespace _zenmo_framework {

std::string CRPNode::cityName() const {
  if (cityId >= 0) return std::to_string(cityId);
  return m_cityName.value_or(std::string());
}

void ZMCarRouteStep::copyData(const std::shared_ptr<const ZMCarRouteStep>& other) {
  if (!other) return;
  distance = other->distance;
  time = other->time;
  type = other->type;
  iInCity = other->iInCity;
  direction = other->direction;
  turn = other->turn;
  // An unset text in the other step leaves this step's own text as it was.
  if (other->startTip) startTip = *other->startTip;
  if (other->endTip) endTip = *other->endTip;
  if (other->linePath) linePath = *other->linePath;
  if (other->linkFormatTip) linkFormatTip = *other->linkFormatTip;
}

void ZMCarOneRoute::copyRouteData(const std::shared_ptr<const ZMCarOneRoute>& other) {
  if (!other) return;
  distance = other->distance;
  time = other->time;
  price = other->price;
  std::vector<std::shared_ptr<ZMCarRouteStep>> steps;
  if (other->stepList) {
    for (const auto& s : *other->stepList) {
      auto step = std::make_shared<ZMCarRouteStep>();
      // A null entry still yields a default step, so the count and order of the steps match.
      step->copyData(s);
      steps.push_back(step);
    }
  }
  stepList = std::move(steps);
}

}  // namespace _zenmo_framework
