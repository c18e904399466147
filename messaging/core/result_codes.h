// The codes the messaging core reports, with the texts that go with them.
// 0 is success; any other code not listed here is a status of the service,
// passed on unchanged.
#pragma once

namespace Teluma {

enum ResultCode : int {
  kResultOk = 0,
  kErrNoConnection = 30001,
  kErrNetUnavailable = 30002,
  kErrResponseTimeout = 30003,
  kErrConnectServerFailed = 30010,
  kErrSocketDisconnect = 30011,
  kErrPingSendFailed = 30012,
  kErrPingNoResponse = 30013,
  kErrSendFailed = 30014,
  kErrConnackTimeout = 31000,
  kErrConnackVersion = 31001,
  kErrConnackIdReject = 31002,
  kErrConnackServerUnavailable = 31003,
  kErrConnackToken = 31004,
  kErrConnackNotAuthorized = 31005,
  kErrConnackServerUnavailableClose = 31006,
  kErrConnackPackageName = 31007,
  kErrConnackAppBlocked = 31008,
  kErrConnackUserBlocked = 31009,
  kErrServerKick = 31010,
  kErrServerException = 31011,
  kErrClientUninitialized = 33001,
  kErrUserOpenFailed = 33002,
  kErrParameterInvalid = 33003,
  kErrRemoteHistory = 33007,
};

// Texts at their origin, byte for byte.
inline constexpr const char kTextNetUnavailableDot[] = "net unavailable.";
inline constexpr const char kTextNetUnavailable[] = "net unavailable";
inline constexpr const char kTextConnectFailed[] = "connect failed.";
inline constexpr const char kTextNetworkUnavaliable[] = "network unavaliable";
inline constexpr const char kTextResponseTimeout[] = "response timeout";
inline constexpr const char kTextConnectServerFailed[] = "failed to connect server";
inline constexpr const char kTextSocketDisconnect[] = "socket disconnect.";
inline constexpr const char kTextPingSendFailed[] = "failed to send ping.";
inline constexpr const char kTextPingNoResponse[] = "ping no response.";
inline constexpr const char kTextConnectSendFail[] = "connect send fail";
inline constexpr const char kTextConnackTimeout[] = "connect ack timeout";
inline constexpr const char kTextServerKick[] = "server disconnect kick";
inline constexpr const char kTextServerException[] = "server disconnect exception";
inline constexpr const char kTextClientUninitialized[] = "client uninitialized";
inline constexpr const char kTextParameterInvalid[] = "parameter invalid";
inline constexpr const char kTextParameterError[] = "Parameter error!";
inline constexpr const char kTextConnectException[] = "connect exception";

struct CodeText {
  int code;
  const char* text;
};

// The outcome of a CONNACK code: 0 with a user id is success; 0 without one
// is 31004 with an empty text; 1..9 map to 31001..31009; anything else is a
// status of the service, passed on with an empty text.
CodeText ConnackOutcome(int connack_code, bool has_user_id);

// Reasons of a DISCONNECT from the service: 1 kick, 2 exception; other
// reasons give code 0 (nothing to report).
CodeText DisconnectOutcome(int reason);

// Codes that leave the core client disconnected when they reach the
// exception path.
bool IsDisconnectingException(int code);

// True for the core's own codes (the table above), false for service statuses.
bool IsCoreCode(int code);

}  // namespace Teluma
