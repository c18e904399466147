#pragma once

#include "mapkit/vi/com/http/VHttpRequestBase.h"

namespace _zenmo_vi {
namespace vi_map {

class CVHttpPost : public CVHttpRequestBase {
 public:
  CVHttpPost();
  ~CVHttpPost() override;

  int GetLength() override;
  int Read(char* buf, int offset, int size) override;
  CVHttpRequestBase* Clone() override;

  // An empty name, or a name, file path or type holding CR, LF or NUL, is
  // refused (nothing added): it would split the part's header lines.
  void AddFormField(const CVString& name, const CVString& value);
  void AddFilePart(const CVString& name, const CVString& path, const CVString& contentType);
  void AddDataPart(const CVString& name, const char* data, int len);

  static const char* Boundary() { return "-----------------------------98684676334"; }

 private:
  struct Part {
    int length = 0;
    char* data = nullptr;  // owned; null for a file part
    CVString filePath;
    CVString contentType;
    std::string preamble;
  };
  void FreePart(const CVString& name);
  void SetMultipartType();
  void BuildBody();
  // Copies [offset, offset + size) of a part's content; -1 when its file
  // cannot be read.
  static int ReadPart(const Part& part, char* buf, int offset, int size);

  CVMapStringToString m_formFields{10};
  std::string m_formBody;
  CVMapStringToPtr m_parts{10};
  int m_nBodyLength = -1;
  bool m_bMultipartBuilt = false;
};

}  // namespace vi_map
}  // namespace _zenmo_vi
