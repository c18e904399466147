// A small, forgiving XML reader: UTF-16 text to a tree of element, attribute,
// text and declaration/comment nodes. No validation, no namespaces, no
// entity decoding; the parse stops quietly at the first thing that does not
// fit and returns the tree built so far.
#pragma once

#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_vi {

struct CVXmlNode {
  enum { kElement = 0, kText = 1, kAttribute = 2, kDeclaration = 3 };
  int kind = kElement;
  CVString text;
  CVXmlNode* next = nullptr;
  CVXmlNode* child = nullptr;
};

class CVXmlTokenizer {
 public:
  enum {
    kEnd = 0,
    kText = 1,
    kTagOpen = 2,
    kTagClose = 3,
    kEquals = 4,
    kName = 5,
    kEmptyClose = 6,
    kPiClose = 7,
    kDeclaration = 8
  };

  explicit CVXmlTokenizer(const unsigned short* text);
  ~CVXmlTokenizer();
  CVXmlTokenizer(const CVXmlTokenizer&) = delete;
  CVXmlTokenizer& operator=(const CVXmlTokenizer&) = delete;

  int GetToken();
  const unsigned short* Token() const { return m_pToken; }
  int TokenLength() const { return m_nLength; }
  bool InTag() const { return m_bInTag; }
  bool OutOfMemory() const { return m_bNoMemory; }

 private:
  unsigned short Read();
  void Unread();
  void Append(unsigned short unit);

  const unsigned short* m_pText;
  int m_nPos = 0;
  bool m_bInTag = false;
  int m_nLastType = kEnd;
  unsigned short* m_pToken = nullptr;
  int m_nLength = 0;
  int m_nCapacity = 0;
  bool m_bNoMemory = false;
};

class CVXmlParser {
 public:
  CVXmlParser() {}
  ~CVXmlParser() {}

  // Root of the tree (first node of the document), or null.
  static CVXmlNode* ParseString(const CVString& text);
  static CVXmlNode* ParseFile(const CVString& path);
  // Frees the node, its children and its following siblings.
  static void FreeNodes(CVXmlNode* node);
  static bool IsNonElement(const CVXmlNode* node);
  // The node's text when it is a text node, else null.
  static const CVString* GetText(const CVXmlNode* node);
  // Value of the first node of the chain named name, or null.
  static const CVString* GetAttribute(const CVXmlNode* first, const unsigned short* name);

  // File contents to text: UTF-16LE after FF FE; UTF-8 after EF BB BF or with
  // an encoding="UTF-8" in the first 200 bytes; else the multibyte page.
  static CVXmlNode* ParseBytes(const unsigned char* data, int len);

 private:
  static CVXmlNode* Parse(const unsigned short* text);
};

}  // namespace _zenmo_vi
