/*
 * Reads markup into a tree in one forward pass, without recursion. The tokenizer cuts the text
 * into tokens and remembers whether it is inside a tag, since the same characters mean different
 * things there. The parser pulls tokens and hangs nodes under the innermost open element, which it
 * tracks on an explicit stack. Attributes and content share one child chain in document order.
 * Byte input is first converted to zero-terminated UTF-16. The resulting tree belongs to the
 * caller, who releases it with FreeNodes.
 */
#include "mapkit/vi/com/util/VXmlParser.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace _zenmo_vi {
namespace {

constexpr int kTokenStart = 10;
constexpr int kStackStep = 10;

bool IsBlank(unsigned short c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

// Units that continue a name. The first unit of a name is not tested against this, which is how
// "/b" and "?xml" arrive as single name tokens.
bool IsNameUnit(unsigned short c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

CVXmlNode* NewNode(int kind, const unsigned short* text) {
  auto* node = new (std::nothrow) CVXmlNode;
  if (!node) return nullptr;
  node->kind = kind;
  node->text = text;
  return node;
}

// Open elements with the last child of each, so appending stays cheap.
struct OpenStack {
  struct Entry {
    CVXmlNode* node;
    CVXmlNode* last;
  };
  Entry* items = nullptr;
  int size = 0;
  int capacity = 0;

  ~OpenStack() { std::free(items); }
  // Growing may move the array, so a pointer from Top() must not be used after a Push. If growth
  // fails, the old array stays valid and the destructor frees it.
  bool Push(CVXmlNode* node) {
    if (size == capacity) {
      auto* grown = static_cast<Entry*>(std::realloc(items, sizeof(Entry) * (capacity + kStackStep)));
      if (!grown) return false;
      items = grown;
      capacity += kStackStep;
    }
    items[size++] = {node, nullptr};
    return true;
  }
  Entry* Top() { return size ? &items[size - 1] : nullptr; }
};

}  // namespace

CVXmlTokenizer::CVXmlTokenizer(const unsigned short* text) : m_pText(text) {
  m_pToken = static_cast<unsigned short*>(std::calloc(kTokenStart, sizeof(unsigned short)));
  if (m_pToken) m_nCapacity = kTokenStart;
  else m_bNoMemory = true;
}

CVXmlTokenizer::~CVXmlTokenizer() { std::free(m_pToken); }

// The position never moves past the terminator, so reading at the end keeps returning 0. Unread is
// therefore only right after a read that gave a nonzero unit.
unsigned short CVXmlTokenizer::Read() {
  const unsigned short c = m_pText ? m_pText[m_nPos] : 0;
  if (c) ++m_nPos;
  return c;
}

void CVXmlTokenizer::Unread() {
  if (m_nPos > 0) --m_nPos;
}

void CVXmlTokenizer::Append(unsigned short unit) {
  if (m_bNoMemory) return;
  // Keeps room for the unit and its terminator. With a capacity of 10, the ninth unit (length 8)
  // doubles the buffer to 20. After a failed growth the old buffer is kept, and the next GetToken
  // returns kEnd.
  if (m_nLength >= m_nCapacity - 2) {
    auto* grown = static_cast<unsigned short*>(std::realloc(m_pToken, sizeof(unsigned short) * m_nCapacity * 2));
    if (!grown) {
      m_bNoMemory = true;
      return;
    }
    m_pToken = grown;
    m_nCapacity *= 2;
  }
  m_pToken[m_nLength++] = unit;
  m_pToken[m_nLength] = 0;
}

int CVXmlTokenizer::GetToken() {
  m_nLength = 0;
  if (m_pToken) m_pToken[0] = 0;
  if (m_bNoMemory) return m_nLastType = kEnd;

  unsigned short c = Read();
  while (IsBlank(c)) c = Read();
  if (c == 0) return m_nLastType = kEnd;

  // Peeks without moving. The && chains stop at the first mismatch, so a peek never goes beyond
  // the terminator.
  auto at = [&](int offset) { return m_pText[m_nPos + offset]; };
  // Tested before the in-tag state and without changing it, so comments are recognized in both
  // states. The token holds the text between the markers; reaching the end of input first gives
  // kEnd.
  if (c == '<' && at(0) == '!') {
    if (at(1) == '-' && at(2) == '-') {
      m_nPos += 3;
      for (;;) {
        const unsigned short u = Read();
        if (u == 0) return m_nLastType = kEnd;
        if (u == '-' && at(0) == '-' && at(1) == '>') {
          m_nPos += 2;
          return m_nLastType = kDeclaration;
        }
        Append(u);
      }
    }
    ++m_nPos;
    for (;;) {
      const unsigned short u = Read();
      if (u == 0) return m_nLastType = kEnd;
      if (u == '>') return m_nLastType = kDeclaration;
      Append(u);
    }
  }

  if (!m_bInTag) {
    if (c == '<') {
      m_bInTag = true;
      return m_nLastType = kTagOpen;
    }
    // Blanks before the text are already gone, but trailing ones stay: "  a b " becomes "a b ".
    // Text made only of blanks gives no token at all.
    Append(c);
    for (unsigned short u = Read(); u != 0; u = Read()) {
      if (u == '<') {
        // The '<' is put back so that the next call can report it as kTagOpen.
        Unread();
        break;
      }
      Append(u);
    }
    return m_nLastType = kText;
  }

  // A '/' or '?' closes the tag only when '>' follows directly; otherwise it starts a name below.
  if ((c == '/' || c == '?') && at(0) == '>') {
    ++m_nPos;
    m_bInTag = false;
    return m_nLastType = c == '/' ? kEmptyClose : kPiClose;
  }
  if (c == '>') {
    m_bInTag = false;
    return m_nLastType = kTagClose;
  }
  if (c == '=') return m_nLastType = kEquals;
  // Only the quote that opened the value closes it, so the other kind is plain data. An empty pair
  // of quotes gives kText with an empty token.
  if (c == '"' || c == '\'') {
    for (;;) {
      const unsigned short u = Read();
      if (u == 0) return m_nLastType = kEnd;
      if (u == c) return m_nLastType = kText;
      Append(u);
    }
  }
  Append(c);
  for (unsigned short u = Read(); u != 0; u = Read()) {
    if (!IsNameUnit(u)) {
      Unread();
      break;
    }
    Append(u);
  }
  return m_nLastType = kName;
}

CVXmlNode* CVXmlParser::Parse(const unsigned short* text) {
  CVXmlTokenizer tok(text);
  OpenStack stack;
  CVXmlNode* root = nullptr;
  CVXmlNode* rootTail = nullptr;

  // Adds a node as last child of the innermost open element, or as a sibling of the root when none
  // is open. The stored tails avoid walking the chain.
  auto attach = [&](CVXmlNode* node) {
    if (!node) return;
    if (!root) {
      root = rootTail = node;
    } else if (auto* open = stack.Top()) {
      if (open->last) open->last->next = node;
      else open->node->child = node;
      open->last = node;
    } else {
      rootTail->next = node;
      rootTail = node;
    }
  };

  for (bool going = true; going;) {
    // kText stands both for content and for a quoted value. A quoted value arriving here inside a
    // tag has no attribute name before it and ends the parse.
    const bool inTag = tok.InTag();
    switch (tok.GetToken()) {
      case CVXmlTokenizer::kText:
        if (inTag) going = false;
        else attach(NewNode(CVXmlNode::kText, tok.Token()));
        break;
      case CVXmlTokenizer::kTagOpen: {
        if (tok.GetToken() != CVXmlTokenizer::kName) {
          going = false;
          break;
        }
        const unsigned short* name = tok.Token();
        if (name[0] != '/') {
          CVXmlNode* node = NewNode(CVXmlNode::kElement, name);
          // Attach comes before Push, or the element would become its own child. It also means
          // that a failed Push leaves the node in the tree, where FreeNodes finds it.
          attach(node);
          if (!node || !stack.Push(node)) going = false;
          break;
        }
        auto* open = stack.Top();
        // The name compare must run first, because name points into the token buffer that the next
        // GetToken overwrites. Case is ignored, so "</A>" closes "<a>".
        if (!open || open->node->text.CompareNoCase(name + 1) != 0 ||
            tok.GetToken() != CVXmlTokenizer::kTagClose) {
          going = false;
          break;
        }
        --stack.size;
        break;
      }
      // Ends a start tag. The element stays on the stack so that what follows becomes its content;
      // the '>' of an end tag was consumed above.
      case CVXmlTokenizer::kTagClose:
        if (!stack.Top()) going = false;
        break;
      case CVXmlTokenizer::kName: {
        CVXmlNode* attr = NewNode(CVXmlNode::kAttribute, tok.Token());
        // The attribute is linked before its value is read, so "<a b>" stops the parse but leaves
        // b in the tree without a child.
        attach(attr);
        if (!attr || tok.GetToken() != CVXmlTokenizer::kEquals) {
          going = false;
          break;
        }
        const int valueType = tok.GetToken();
        if (valueType != CVXmlTokenizer::kText && valueType != CVXmlTokenizer::kName) {
          going = false;
          break;
        }
        attr->child = NewNode(CVXmlNode::kText, tok.Token());
        break;
      }
      case CVXmlTokenizer::kEmptyClose:
        if (!stack.Top()) going = false;
        else --stack.size;
        break;
      case CVXmlTokenizer::kPiClose: {
        auto* open = stack.Top();
        // Only an element opened as "<?name" can be closed by "?>".
        if (open && open->node->text.GetLength() > 0 && open->node->text[0] == '?') --stack.size;
        else going = false;
        break;
      }
      case CVXmlTokenizer::kDeclaration:
        attach(NewNode(CVXmlNode::kDeclaration, tok.Token()));
        break;
      default:
        going = false;
        break;
    }
  }
  return root;
}

CVXmlNode* CVXmlParser::ParseString(const CVString& text) { return Parse(text.GetString()); }

CVXmlNode* CVXmlParser::ParseBytes(const unsigned char* data, int len) {
  if (!data || len <= 0) return nullptr;
  if (len >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    // An odd last byte is dropped: 7 bytes give 2 units. The extra zeroed unit is the terminator
    // that the tokenizer relies on.
    const int units = (len - 2) / 2;
    auto* text = static_cast<unsigned short*>(std::calloc(static_cast<size_t>(units) + 1, sizeof(unsigned short)));
    if (!text) return nullptr;
    for (int i = 0; i < units; ++i) text[i] = static_cast<unsigned short>(data[2 + 2 * i] | data[3 + 2 * i] << 8);
    CVXmlNode* root = Parse(text);
    std::free(text);
    return root;
  }
  bool utf8 = false;
  if (len >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    utf8 = true;
    data += 3;
    len -= 3;
  } else {
    static const char kMark[] = "encoding=\"UTF-8\"";
    const int markLen = static_cast<int>(sizeof(kMark) - 1);
    // The match is on exact bytes, including case and double quotes, and may start at offsets 0 to
    // 199.
    for (int i = 0; i < 200 && i + markLen <= len && !utf8; ++i) {
      utf8 = std::memcmp(data + i, kMark, markLen) == 0;
    }
  }
  const unsigned codePage = utf8 ? VCP_UTF8 : VCP_ACP;
  const char* bytes = reinterpret_cast<const char*>(data);
  // The first call only measures; the second fills the buffer, whose extra zeroed unit ends the
  // text.
  const int units = CVCMMap::MultiByteToWideChar(codePage, bytes, len, nullptr, 0);
  if (units <= 0) return nullptr;
  auto* text = static_cast<unsigned short*>(std::calloc(static_cast<size_t>(units) + 1, sizeof(unsigned short)));
  if (!text) return nullptr;
  CVCMMap::MultiByteToWideChar(codePage, bytes, len, text, units);
  CVXmlNode* root = Parse(text);
  // Nodes are built from the tokenizer's own buffer, not from text, so text can go once Parse
  // returns.
  std::free(text);
  return root;
}

void CVXmlParser::FreeNodes(CVXmlNode* node) {
  // Children are spliced into the sibling chain ahead of the next sibling, so
  // any depth or length is freed without recursion.
  while (node) {
    if (node->child) {
      // For a node a with children b and c and a next sibling d, the chain becomes a, b, c, d
      // before a is deleted.
      CVXmlNode* tail = node->child;
      while (tail->next) tail = tail->next;
      tail->next = node->next;
      node->next = node->child;
      node->child = nullptr;
    }
    CVXmlNode* next = node->next;
    delete node;
    node = next;
  }
}

// Null gives false, so a false result alone does not prove that there is an element.
bool CVXmlParser::IsNonElement(const CVXmlNode* node) { return node && node->kind != CVXmlNode::kElement; }

// The pointer refers to the node's own string and ends with the node.
const CVString* CVXmlParser::GetText(const CVXmlNode* node) {
  return node && node->kind == CVXmlNode::kText ? &node->text : nullptr;
}

const CVString* CVXmlParser::GetAttribute(const CVXmlNode* first, const unsigned short* name) {
  if (!name) return nullptr;
  for (const CVXmlNode* n = first; n; n = n->next) {
    if (n->text.Compare(name) == 0) return GetText(n->child);
  }
  return nullptr;
}

}  // namespace _zenmo_vi
