// Engine message ids on the message bus that the services answer.
#pragma once

namespace _zenmo_framework {

enum : unsigned {
  // After each search answer: wParam the result type, lParam a result code.
  SearchEngineMessage = 2000,
  // A search answer carried "status" 1: the pointer is the request's HTTP
  // client, wParam 0, lParam the request id.
  ServerFailoverMessage = 2080,
};

}  // namespace _zenmo_framework
