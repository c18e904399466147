// A name resolver for tests of what a run asks the network: it records every
// host asked and resolves only numeric addresses, so no name lookup leaves
// the machine. Installed where a resolver function can be set (the map
// kit's DNS parser).
#pragma once

#include <netdb.h>

#include <mutex>
#include <set>
#include <string>

namespace testsupport {

class RecordingResolver {
 public:
  // getaddrinfo's signature.
  static int Resolve(const char* host, const char* service, const addrinfo* hints, addrinfo** out) {
    {
      std::lock_guard<std::mutex> g(Mu());
      Asked().insert(host ? host : "");
    }
    addrinfo numeric = hints ? *hints : addrinfo{};
    numeric.ai_flags |= AI_NUMERICHOST;
    return getaddrinfo(host, service, &numeric, out);
  }
  // Forgets the hosts asked (each case records its own).
  static void Clear() {
    std::lock_guard<std::mutex> g(Mu());
    Asked().clear();
  }
  // The distinct hosts asked so far.
  static std::set<std::string> Hosts() {
    std::lock_guard<std::mutex> g(Mu());
    return Asked();
  }

 private:
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static std::set<std::string>& Asked() {
    static std::set<std::string> asked;
    return asked;
  }
};

}  // namespace testsupport
