// Extension models found by class name at run time, told of the client's
// life events. Classes become known through the by-name factory registry; in
// this system nothing registers one, so the model list stays empty.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/client/discovery/navi_data_info.h"
#include "messaging/client/model/message.h"

class TLExtensionModel {
 public:
  virtual ~TLExtensionModel() = default;
  virtual void setAppKey(const std::string& appKey) = 0;
  virtual void setConfiguration(const std::shared_ptr<TLNaviDataInfo>& configuration) = 0;
  virtual void setUserId(const std::string& userId) = 0;
  virtual void setCurrentToken(const std::string& token) = 0;
  virtual void notifyLogoutEvent() = 0;
  virtual bool didHoldReceivedMessage(const std::shared_ptr<TLMessage>& message, bool isOffline) = 0;
};

// The class operation initModel of an extension model class.
using TLExtensionModelFactory = std::function<std::shared_ptr<TLExtensionModel>()>;

class TeluIMLibExtensionManager {
 public:
  static TeluIMLibExtensionManager& sharedManager();

  // The class lookup: makes className known with its initModel.
  static void registerExtensionModelClass(const std::string& className, TLExtensionModelFactory initModel);
  static void unregisterExtensionModelClass(const std::string& className);

  void loadAllExtensionModels();
  void notifyAppKey(const std::string& appKey);
  void notifyConfiguration(const std::shared_ptr<TLNaviDataInfo>& configuration);
  void notifyCurrentToken(const std::string& token);
  void notifyUserId(const std::string& userId);
  void notifyLogoutEvent();
  bool didHoldReceivedMessage(const std::shared_ptr<TLMessage>& message, bool isOffline);

  std::vector<std::shared_ptr<TLExtensionModel>> modelList() const;
  void resetForTesting();

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<TLExtensionModel>> modelList_;
};
