/*
 * Builds a POST request from form fields and from parts held in memory or in files, and serves
 * head and body as one byte stream. Without parts the body is name=value pairs; a single part
 * turns the whole body, fields included, into multipart form data. The body is laid out once, on
 * the first length query or read, so fields and parts have to be added before that. File contents
 * are not kept in memory but fetched from disk as a read reaches them.
 */
#include "mapkit/vi/com/http/VHttpPost.h"

#include <cstring>
#include <new>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_vi {
namespace vi_map {

namespace {

// A part's name goes into its header lines; an empty one cannot be a key of
// the part table either.
bool BadName(const CVString& name) {
  const std::string wire = CVHttpRequestBase::ToWire(name);
  return wire.empty() || CVHttpRequestBase::HasBreak(wire);
}

}  // namespace

CVHttpPost::CVHttpPost() { m_strMethod = "POST"; }

// The map holds bare pointers, so each part is released here by hand: its data through CVMem,
// which allocated it, and the part itself with delete.
CVHttpPost::~CVHttpPost() {
  POSITION pos = m_parts.GetStartPosition();
  while (pos != nullptr) {
    const unsigned short* key = nullptr;
    void* value = nullptr;
    m_parts.GetNextAssoc(pos, key, value);
    Part* part = static_cast<Part*>(value);
    if (part->data != nullptr) CVMem::Deallocate(part->data);
    delete part;
  }
  m_parts.RemoveAll();
}

void CVHttpPost::AddFormField(const CVString& name, const CVString& value) {
  if (BadName(name)) return;
  m_formFields.SetAt(name.GetString(), value);
  CVString type;
  // A Content-Type that is already set stays. Once a part exists, the multipart type is in place
  // and must not be replaced.
  if (m_parts.IsEmpty() && !GetHeader("Content-Type", type)) SetHeader("Content-Type", "application/x-www-form-urlencoded");
}

// Must run before a part's name is used again, or the old part would leak when its pointer is
// overwritten. An unknown name does nothing.
void CVHttpPost::FreePart(const CVString& name) {
  void* value = nullptr;
  if (!m_parts.Lookup(name.GetString(), value)) return;
  Part* part = static_cast<Part*>(value);
  if (part->data != nullptr) CVMem::Deallocate(part->data);
  delete part;
  m_parts.RemoveKey(name.GetString());
}

// Replaces the urlencoded type an earlier field may have set. The boundary has to be the one that
// BuildBody and Read write.
void CVHttpPost::SetMultipartType() {
  SetHeader("Content-Type", CVString("multipart/form-data; boundary=") + Boundary());
}

void CVHttpPost::AddFilePart(const CVString& name, const CVString& path, const CVString& contentType) {
  // The earlier part of this name goes first, so a call that fails further on leaves no part under
  // it.
  FreePart(name);
  if (BadName(name) || HasBreak(ToWire(path)) || HasBreak(ToWire(contentType))) return;
  CVFile file;
  if (!file.Open(path, CVFile::kRead)) return;
  int length = file.GetLength();
  file.Close();
  // An empty file passes and becomes a part with header lines and no content.
  if (length < 0) return;
  Part* part = new (std::nothrow) Part();
  if (part == nullptr) return;
  part->length = length;
  part->filePath = path;
  part->contentType = contentType;
  m_parts.SetAt(name.GetString(), part);
  SetMultipartType();
}

// Keeps its own copy of the bytes. Empty data is refused, so a stored data part has a non-null
// pointer, which is what tells it from a file part.
void CVHttpPost::AddDataPart(const CVString& name, const char* data, int len) {
  FreePart(name);
  if (data == nullptr || len <= 0 || BadName(name)) return;
  Part* part = new (std::nothrow) Part();
  if (part == nullptr) return;
  part->data = static_cast<char*>(CVMem::Allocate(len, __FILE__, __LINE__));
  if (part->data == nullptr) {
    delete part;
    return;
  }
  memcpy(part->data, data, static_cast<size_t>(len));
  part->length = len;
  m_parts.SetAt(name.GetString(), part);
  SetMultipartType();
}

void CVHttpPost::BuildBody() {
  const std::string dash = std::string("--") + Boundary();
  m_formBody.clear();
  long long total = 0;
  // Shared by both loops: every delimiter but the very first needs a line break before it, which
  // also closes the content of the part in front.
  bool first = true;
  POSITION pos = m_formFields.GetStartPosition();
  while (pos != nullptr) {
    const unsigned short* key = nullptr;
    CVString value;
    m_formFields.GetNextAssoc(pos, key, value);
    CVString name(key);
    if (m_parts.IsEmpty()) {
      if (!first) m_formBody += "&";
      m_formBody += ToWire(name) + "=" + ToWire(value);
    } else {
      if (!first) m_formBody += "\r\n";
      m_formBody += dash + "\r\nContent-Disposition: form-data; name=\"" + ToWire(name) + "\"\r\n\r\n" + ToWire(value);
    }
    first = false;
  }
  total = static_cast<long long>(m_formBody.size());
  m_bMultipartBuilt = !m_parts.IsEmpty();
  if (m_bMultipartBuilt) {
    pos = m_parts.GetStartPosition();
    while (pos != nullptr) {
      const unsigned short* key = nullptr;
      void* value = nullptr;
      m_parts.GetNextAssoc(pos, key, value);
      Part* part = static_cast<Part*>(value);
      std::string pre = first ? "" : "\r\n";
      pre += dash + "\r\nContent-Disposition: form-data; name=\"" + ToWire(CVString(key)) + "\"";
      if (part->data == nullptr) {
        CVString fileName = part->filePath;
        // Only the last path component is sent: "dir\a.png" becomes "dir/a.png", the slash is at
        // 3, and "a.png" remains.
        fileName.Replace('\\', '/');
        int slash = fileName.ReverseFind('/');
        if (slash >= 0) fileName = fileName.Mid(slash + 1);
        pre += "; filename=\"" + ToWire(fileName) + "\"\r\nContent-Type: " + ToWire(part->contentType);
      }
      pre += "\r\n\r\n";
      // Kept because Read sends these exact bytes, which are counted in the total here.
      part->preamble = pre;
      total += static_cast<long long>(pre.size()) + part->length;
      first = false;
    }
    // The closing delimiter that Read appends: a line break (2), the dash string, and two final
    // hyphens (2).
    total += static_cast<long long>(2 + dash.size() + 2);
  }
  m_nBodyLength = total > 0x7fffffff ? 0x7fffffff : static_cast<int>(total);
  char digits[16];
  snprintf(digits, sizeof digits, "%d", m_nBodyLength);
  // Changes the head, so the body must be built before the head is measured or served.
  SetHeader("Content-Length", digits);
}

// The -1 marks a body not yet built. Building it first puts Content-Length into the head whose
// size is added here.
int CVHttpPost::GetLength() {
  if (m_nBodyLength == -1) BuildBody();
  return m_nBodyLength + static_cast<int>(HeadBytes().size());
}

int CVHttpPost::ReadPart(const Part& part, char* buf, int offset, int size) {
  if (part.data != nullptr) {
    memcpy(buf, part.data + offset, static_cast<size_t>(size));
    return size;
  }
  // The file is opened anew for each chunk, so it must stay in place until the last read. One that
  // grew is cut at the length recorded when it was added.
  CVFile file;
  if (!file.Open(part.filePath, CVFile::kRead)) return -1;
  if (file.Seek(offset, CVFile::kSeekBegin) < 0) return -1;
  unsigned got = file.Read(buf, static_cast<unsigned>(size));
  file.Close();
  // A file that shrank since it was added cannot fill its announced length.
  return static_cast<int>(got) == size ? size : -1;
}

int CVHttpPost::Read(char* buf, int offset, int size) {
  if (buf == nullptr || offset < 0 || size <= 0) return -1;
  // Called for its effect: it builds the body and preambles, and settles the head before any
  // offset is worked out against it.
  GetLength();
  const std::string& head = HeadBytes();
  int copied = 0;
  long long segStart = 0;
  // Treats the request as segments laid end to end, with segStart as the current one's position.
  // With a 100-byte head, offset 90 and size 20, the head gives 10 bytes; segStart becomes 100,
  // and the next segment is read from 90 + 10 - 100 = 0.
  auto copyBytes = [&](const char* data, long long len) {
    long long from = offset + copied - segStart;
    if (from >= 0 && from < len && copied < size) {
      long long n = len - from;
      if (n > size - copied) n = size - copied;
      memcpy(buf + copied, data + from, static_cast<size_t>(n));
      copied += static_cast<int>(n);
    }
    segStart += len;
  };
  copyBytes(head.data(), static_cast<long long>(head.size()));
  copyBytes(m_formBody.data(), static_cast<long long>(m_formBody.size()));
  if (m_bMultipartBuilt) {
    POSITION pos = m_parts.GetStartPosition();
    // Reading in chunks relies on the map giving the parts in the same order as in BuildBody, so
    // the map must not change between reads.
    while (pos != nullptr && copied < size) {
      const unsigned short* key = nullptr;
      void* value = nullptr;
      m_parts.GetNextAssoc(pos, key, value);
      Part* part = static_cast<Part*>(value);
      copyBytes(part->preamble.data(), static_cast<long long>(part->preamble.size()));
      long long from = offset + copied - segStart;
      if (from >= 0 && from < part->length && copied < size) {
        long long n = part->length - from;
        if (n > size - copied) n = size - copied;
        // A part that cannot be read fails the whole call, even if earlier segments were already
        // copied into the buffer.
        if (ReadPart(*part, buf + copied, static_cast<int>(from), static_cast<int>(n)) < 0) return -1;
        copied += static_cast<int>(n);
      }
      // Added even when nothing was copied, so that parts lying before the offset still move the
      // position on.
      segStart += part->length;
    }
    std::string closing = std::string("\r\n--") + Boundary() + "--";
    // If the loop stopped early, segStart is short of the true position, but the buffer is then
    // full and nothing is copied.
    copyBytes(closing.data(), static_cast<long long>(closing.size()));
  }
  return copied;
}

CVHttpRequestBase* CVHttpPost::Clone() {
  CVHttpPost* copy = new (std::nothrow) CVHttpPost();
  if (copy == nullptr) return nullptr;
  CopyBaseTo(*copy);
  POSITION pos = m_formFields.GetStartPosition();
  while (pos != nullptr) {
    const unsigned short* key = nullptr;
    CVString value;
    m_formFields.GetNextAssoc(pos, key, value);
    copy->m_formFields.SetAt(key, value);
  }
  pos = m_parts.GetStartPosition();
  while (pos != nullptr) {
    const unsigned short* key = nullptr;
    void* value = nullptr;
    m_parts.GetNextAssoc(pos, key, value);
    const Part* part = static_cast<Part*>(value);
    Part* dup = new (std::nothrow) Part();
    if (dup == nullptr) {
      // Deleting the copy also frees the parts already placed in its map.
      delete copy;
      return nullptr;
    }
    dup->length = part->length;
    dup->filePath = part->filePath;
    dup->contentType = part->contentType;
    if (part->data != nullptr) {
      dup->data = static_cast<char*>(CVMem::Allocate(part->length, __FILE__, __LINE__));
      if (dup->data == nullptr) {
        // This part is not in the copy's map yet, so the copy's destructor would miss it.
        delete dup;
        delete copy;
        return nullptr;
      }
      memcpy(dup->data, part->data, static_cast<size_t>(part->length));
    }
    copy->m_parts.SetAt(key, dup);
  }
  // The copy builds its own body.
  copy->RemoveHeader("Content-Length");
  return copy;
}

}  // namespace vi_map
}  // namespace _zenmo_vi
