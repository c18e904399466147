// Framed binary answers of the map data servers: a 32-bit big-endian head
// length, a RepHead head (body MD5 and one entry per message) and the body.
// CVProtocol forwards each call to the adapter of the named format code:
// 1 protocol buffers, 2 JSON (answers 0 throughout).
#pragma once

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBundle;

extern const char* const kProtocolLibName;           // "zenmo_map_protocol_0"
extern const char* const kProtocolInterface;         // "zenmo_map_protocol_engine"
extern const char* const kProtocolPbLibName;         // "zenmo_map_protocol_adpter_pb_0"
extern const char* const kProtocolPbInterface;       // "zenmo_map_protocol_adpter_pb_engine"
extern const char* const kProtocolJsonLibName;       // "zenmo_map_protocol_adpter_json_0"
extern const char* const kProtocolJsonInterface;     // "zenmo_map_protocol_adpter_json_engine"

class IVProtocolInterface : public IVInterface {
 public:
  virtual int Init() = 0;
  // "type" and "error" of the last "Result" entry into result; 1 when it read.
  virtual int ParseResult(const char* data, int length, CVBundle& result, int format) = 0;
  // The payload messages gathered in head order into a new buffer (free with
  // _zenmo_vi::CVMem::Deallocate); with withHead, framed again with a head
  // that lists them.
  virtual int ParseMessages(const char* data, int length, char** out, int* outLength, int format,
                            int withHead) = 0;
  virtual int Reserved(void* a, void* b, void* c, void* d, int format) = 0;
  virtual ~IVProtocolInterface() = default;
};

class IVProtocolAdpterInterface : public IVInterface {
 public:
  virtual int GetFormat() = 0;
  virtual int ParseResult(const char* data, int length, CVBundle& result) = 0;
  virtual int ParseMessages(const char* data, int length, char** out, int* outLength, int withHead) = 0;
  virtual int Reserved(void* a, void* b, void* c, void* d) = 0;
  virtual ~IVProtocolAdpterInterface() = default;
};

class CVProtocol : public IVProtocolInterface {
 public:
  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);
  static VRESULT CreateAdpterInstance(const CVString& interfaceName, IVInterface** out);

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;
  int Init() override { return 0; }
  int ParseResult(const char* data, int length, CVBundle& result, int format) override;
  int ParseMessages(const char* data, int length, char** out, int* outLength, int format, int withHead) override;
  int Reserved(void* a, void* b, void* c, void* d, int format) override;

 private:
  CVProtocol();
  ~CVProtocol() override;
  IVProtocolAdpterInterface* Adapter(int format) const;

  CVRefCount m_ref;
  _zenmo_vi::CVMapWordToPtr m_adapters{10};
};

// Shared part of both adapters: the format code and the reference count.
class CVProtocolAdpterBase : public IVProtocolAdpterInterface {
 public:
  explicit CVProtocolAdpterBase(int format) : m_nFormat(format) {}
  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return m_ref.AddRef(); }
  int GetFormat() override { return m_nFormat; }
  int Reserved(void*, void*, void*, void*) override { return 0; }

 protected:
  int m_nFormat;
  CVRefCount m_ref;
};

class CVProtocolPbAdpter : public CVProtocolAdpterBase {
 public:
  CVProtocolPbAdpter() : CVProtocolAdpterBase(1) {}
  int ParseResult(const char* data, int length, CVBundle& result) override;
  int ParseMessages(const char* data, int length, char** out, int* outLength, int withHead) override;
};

class CVProtocolJsonAdpter : public CVProtocolAdpterBase {
 public:
  CVProtocolJsonAdpter() : CVProtocolAdpterBase(2) {}
  int ParseResult(const char*, int, CVBundle&) override { return 0; }
  int ParseMessages(const char*, int, char**, int*, int) override { return 0; }
};

}  // namespace _zenmo_framework
