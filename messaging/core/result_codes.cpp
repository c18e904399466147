/*
 * Turns CONNACK and DISCONNECT numbers into the core's result codes with their texts, and sorts
 * codes by what they mean for the connection. The functions keep no state, and the texts are
 * constants that callers must not free.
 */
#include "messaging/core/result_codes.h"

namespace Teluma {

CodeText ConnackOutcome(int connack_code, bool has_user_id) {
  switch (connack_code) {
    // Code 0 alone is not enough: without a user id it becomes 31004, the code CONNACK 4 gives,
    // but with no text.
    case 0: return has_user_id ? CodeText{kResultOk, ""} : CodeText{kErrConnackToken, ""};
    case 1: return {kErrConnackVersion, "version is incorrect"};
    case 2: return {kErrConnackIdReject, "id reject"};
    case 3: return {kErrConnackServerUnavailable, "server unavaliable"};
    case 4: return {kErrConnackToken, "token incorrect."};
    case 5: return {kErrConnackNotAuthorized, "not authorized"};
    // Codes 3 and 6 share a text, so only 31003 and 31006 tell them apart.
    case 6: return {kErrConnackServerUnavailableClose, "server unavaliable"};
    case 7: return {kErrConnackPackageName, "package name is invalid"};
    case 8: return {kErrConnackAppBlocked, "APP is blocked or deleted"};
    case 9: return {kErrConnackUserBlocked, "current user is blocked"};
    default: return {connack_code, ""};
  }
}

CodeText DisconnectOutcome(int reason) {
  switch (reason) {
    case 1: return {kErrServerKick, kTextServerKick};
    case 2: return {kErrServerException, kTextServerException};
    default: return {kResultOk, ""};
  }
}

bool IsDisconnectingException(int code) {
  switch (code) {
    case kErrNetUnavailable:
    case kErrSocketDisconnect:
    case kErrPingNoResponse:
    case kErrServerKick:
    case kErrServerException: return true;
    default: return false;
  }
}

bool IsCoreCode(int code) {
  // A code added to ResultCode must be added here too, or it is taken for a service status. 0 is
  // not listed and gives false.
  switch (code) {
    case kErrNoConnection: case kErrNetUnavailable: case kErrResponseTimeout:
    case kErrConnectServerFailed: case kErrSocketDisconnect: case kErrPingSendFailed:
    case kErrPingNoResponse: case kErrSendFailed: case kErrConnackTimeout:
    case kErrConnackVersion: case kErrConnackIdReject: case kErrConnackServerUnavailable:
    case kErrConnackToken: case kErrConnackNotAuthorized: case kErrConnackServerUnavailableClose:
    case kErrConnackPackageName: case kErrConnackAppBlocked: case kErrConnackUserBlocked:
    case kErrServerKick: case kErrServerException: case kErrClientUninitialized:
    case kErrUserOpenFailed: case kErrParameterInvalid: case kErrRemoteHistory: return true;
    default: return false;
  }
}

}  // namespace Teluma
