/*
 * Runs expat over a document held in memory and passes its callbacks on to a Handler. Parse
 * creates a parser for the call, gives it a Context on the stack as user data and feeds the
 * document in slices; the static callbacks turn expat's C strings into std::string and call the
 * handler on the same thread. Names in namespace mode arrive as joined triplets, which Split takes
 * apart.
 */
#include "platform/xml/xml.h"

// The library is built with DTD support; its declarations need this.
#define XML_DTD
#include <expat.h>

#include <climits>
#include <memory>

namespace plat::xml {
namespace {

// XML 1.0 does not allow this character in a document, so it cannot be mistaken for part of a name
// or URI.
constexpr char kSep = '\x01';

struct Context {
  Handler* handler;
  bool namespaces;
  Attributes attrs;
};

// "uri\1local\1prefix" (or parts of it) -> local name, uri, qualified name.
void Split(const char* raw, bool namespaces, std::string* local, std::string* uri, std::string* qname) {
  std::string s(raw);
  if (!namespaces) {
    *local = s;
    uri->clear();
    qname->clear();
    return;
  }
  // No separator means a name in no namespace. Otherwise "urn:a\1r\1a" gives local r, URI urn:a
  // and qualified name a:r, while "urn:d\1c", from a default namespace, has no prefix and gives c
  // for both names.
  size_t a = s.find(kSep);
  if (a == std::string::npos) {
    *local = s;
    uri->clear();
    *qname = s;
    return;
  }
  *uri = s.substr(0, a);
  size_t b = s.find(kSep, a + 1);
  if (b == std::string::npos) {
    *local = s.substr(a + 1);
    *qname = *local;
  } else {
    *local = s.substr(a + 1, b - a - 1);
    *qname = s.substr(b + 1) + ":" + *local;
  }
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* c = static_cast<Context*>(data);
  std::string local, uri, qname;
  Split(name, c->namespaces, &local, &uri, &qname);
  c->attrs.clear();
  // The array holds name and value in turn and ends with a null.
  for (int i = 0; atts[i] && atts[i + 1]; i += 2) {
    std::string alocal, auri, aq;
    Split(atts[i], c->namespaces, &alocal, &auri, &aq);
    // Without namespaces Split leaves the qualified name empty, so the name as written is in
    // alocal.
    c->attrs.emplace_back(c->namespaces ? aq : alocal, atts[i + 1]);
  }
  c->handler->StartElement(local, uri, qname, c->attrs);
}

void XMLCALL OnEnd(void* data, const XML_Char* name) {
  auto* c = static_cast<Context*>(data);
  std::string local, uri, qname;
  Split(name, c->namespaces, &local, &uri, &qname);
  c->handler->EndElement(local, uri, qname);
}

void XMLCALL OnText(void* data, const XML_Char* s, int len) {
  // The text has no terminating zero; its length must be passed along.
  static_cast<Context*>(data)->handler->Characters(std::string(s, static_cast<size_t>(len)));
}

void XMLCALL OnStartNs(void* data, const XML_Char* prefix, const XML_Char* uri) {
  // A null prefix means the default namespace, and a null URI the removal of a default; both
  // become empty strings.
  static_cast<Context*>(data)->handler->StartPrefixMapping(prefix ? prefix : "", uri ? uri : "");
}

void XMLCALL OnEndNs(void* data, const XML_Char* prefix) {
  static_cast<Context*>(data)->handler->EndPrefixMapping(prefix ? prefix : "");
}

// References to external entities are accepted and skipped: nothing is opened.
int XMLCALL OnExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  // A non-zero result lets expat go on after the reference; zero would end the parse with an
  // error.
  return XML_STATUS_OK;
}

}  // namespace

bool Parse(const std::string& document, unsigned options, Handler& handler) {
  Context ctx{&handler, (options & kProcessNamespaces) != 0, {}};
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(
      ctx.namespaces ? XML_ParserCreateNS(nullptr, kSep) : XML_ParserCreate(nullptr), XML_ParserFree);
  if (!parser) {
    handler.ParseError({XML_ERROR_NO_MEMORY, "out of memory", 0, 0});
    return false;
  }
  XML_Parser p = parser.get();
  // Makes expat add the prefix as a third part, without which qualified names could not be
  // rebuilt.
  if (ctx.namespaces) XML_SetReturnNSTriplet(p, 1);
  XML_SetUserData(p, &ctx);
  XML_SetElementHandler(p, OnStart, OnEnd);
  XML_SetCharacterDataHandler(p, OnText);
  if (ctx.namespaces && (options & kReportNamespacePrefixes)) XML_SetNamespaceDeclHandler(p, OnStartNs, OnEndNs);
  // No parameter entities and no external subset: an external DTD is never read.
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetExternalEntityRefHandler(p, OnExternalEntity);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
  // Expansion may reach 100 times the input, but this is enforced only after 8 MiB have been
  // processed, so small documents with heavy entity use still pass.
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, 100.0f);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(p, 8ull << 20);
#endif
  // Fed in slices so that any length fits expat's int-sized calls.
  const size_t kSlice = 1 << 20;
  size_t pos = 0;
  XML_Status status = XML_STATUS_OK;
  // The body runs at least once, so an empty document still makes a final call and gets expat's
  // error for a missing root. For 2.5 MiB the slices are 1, 1 and 0.5 MiB, the last one flagged
  // final.
  do {
    size_t n = std::min(kSlice, document.size() - pos);
    bool last = pos + n == document.size();
    status = XML_Parse(p, document.data() + pos, static_cast<int>(n), last ? 1 : 0);
    pos += n;
  } while (status == XML_STATUS_OK && pos < document.size());
  if (status != XML_STATUS_OK) {
    XML_Error code = XML_GetErrorCode(p);
    const XML_LChar* msg = XML_ErrorString(code);
    // Read while the parser still exists; expat counts lines from 1 but columns from 0, hence the
    // added 1.
    handler.ParseError({static_cast<int>(code), msg ? msg : "XML error", static_cast<int64_t>(XML_GetCurrentLineNumber(p)),
                        static_cast<int64_t>(XML_GetCurrentColumnNumber(p)) + 1});
    return false;
  }
  return true;
}

}  // namespace plat::xml
