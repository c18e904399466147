#include "mapkit/vi/vos/vsi/ios/VMsg.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "mapkit/vi/vos/VException.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"
#include "platform/dispatch/dispatch.h"

namespace _zenmo_vi {

const char* const kZMKNotificationDidEnterBackground = "ZMKNotificationDidEnterBackground";
const char* const kZMKNotificationDidEnterForeground = "ZMKNotificationDidEnterForeground";
const char* const kZMKNotificationEnterNavi = "ZMKNotificationEnterNavi";
const char* const kZMKNotificationExitNavi = "ZMKNotificationExitNavi";

namespace {

using vi_map::CVMsgObserver;

struct Entry {
  CVMsgObserver* observer;
  unsigned msgId;
};

struct BusTable {
  std::shared_ptr<EnvPostMsg> poster;
  CVArray<Entry> observers;
  CVMutex lock;
};

// Every user holds the table while it works on it, so a stop on another
// thread only lets go of it: the last holder frees it.
std::mutex g_tableMu;
std::shared_ptr<BusTable> g_table;

std::shared_ptr<BusTable> Table() {
  std::lock_guard<std::mutex> g(g_tableMu);
  return g_table;
}

void ReportMsgError(const char* text, int line) { CVException::SetLastError(CVString(text), "vi/vos/vsi/VMsg", __FILE__, line); }

VMsgParam* NewParam(void* ptr, int wParam) {
  VMsgParam* p = VNew<VMsgParam>(1, __FILE__, __LINE__);
  if (p) *p = VMsgParam{ptr, wParam};
  return p;
}

// Posted messages not yet delivered, by record, with their sender; and the
// records of those whose sender went meanwhile. A sender's address can be
// reused by a new object that observers would take the message for.
std::mutex g_postedMu;
std::unordered_map<VMsgParam*, void*> g_posted;
std::unordered_set<VMsgParam*> g_forgotten;

// A record that never reached the main thread (its queue dropped) may have
// left its address among the forgotten; a new record there is not.
void NotePosted(VMsgParam* param) {
  std::lock_guard<std::mutex> g(g_postedMu);
  g_forgotten.erase(param);
  if (param->ptr != nullptr) g_posted[param] = param->ptr;
}

// False when the record's sender was forgotten after it was posted.
bool TakePosted(VMsgParam* param) {
  std::lock_guard<std::mutex> g(g_postedMu);
  g_posted.erase(param);
  return g_forgotten.erase(param) == 0;
}

struct Locked {
  explicit Locked(const std::shared_ptr<BusTable>& t) : table(t.get()) {
    if (table) table->lock.Lock();
  }
  ~Locked() {
    if (table) table->lock.Unlock();
  }
  BusTable* table;
};

// Removes the observer's entries (only the first with msgId unless all);
// returns how many went.
int RemoveEntries(BusTable* t, CVMsgObserver* observer, bool all, unsigned msgId = 0) {
  int removed = 0;
  for (int i = 0; i < t->observers.GetSize();) {
    const Entry& e = t->observers[i];
    if (e.observer == observer && (all || e.msgId == msgId)) {
      t->observers.RemoveAt(i);
      ++removed;
      if (!all) break;
    } else {
      ++i;
    }
  }
  return removed;
}

bool HasEntry(BusTable* t, const Entry& entry) {
  for (int i = 0; i < t->observers.GetSize(); ++i) {
    const Entry& e = t->observers[i];
    if (e.observer == entry.observer && e.msgId == entry.msgId) return true;
  }
  return false;
}

}  // namespace

int CVMsg::GlobalInit() {
  std::lock_guard<std::mutex> g(g_tableMu);
  if (g_table) return 1;
  std::shared_ptr<BusTable> t(new (std::nothrow) BusTable);
  if (!t) return 0;
  t->lock.Create(VStr16(u"VMsgMutex"));
  t->poster = std::make_shared<EnvPostMsg>();
  g_table = std::move(t);
  return 1;
}

void CVMsg::GlobalUnInit() {
  std::shared_ptr<BusTable> t;
  {
    std::lock_guard<std::mutex> g(g_tableMu);
    t.swap(g_table);
  }
  // A delivery, send or attach under way on another thread keeps its own
  // hold; the table goes with the last one.
}

int CVMsg::AttachMsgObserver(unsigned msgId, CVMsgObserver* observer) {
  std::shared_ptr<BusTable> t = Table();
  if (!t || msgId <= kVMsgAll || !observer) return 0;
  Locked g(t);
  for (int i = 0; i < t->observers.GetSize(); ++i) {
    const Entry& e = t->observers[i];
    if (e.observer == observer && (e.msgId == msgId || e.msgId == kVMsgAll)) return 0;
  }
  t->observers.Add(Entry{observer, msgId});
  return 1;
}

int CVMsg::AttachAllMsgsObserver(CVMsgObserver* observer) {
  std::shared_ptr<BusTable> t = Table();
  if (!t || !observer) return 0;
  Locked g(t);
  RemoveEntries(t.get(), observer, true);
  t->observers.Add(Entry{observer, kVMsgAll});
  return 1;
}

int CVMsg::DetachMsgObserver(unsigned msgId, CVMsgObserver* observer) {
  std::shared_ptr<BusTable> t = Table();
  if (!t || !observer) return 0;
  Locked g(t);
  return RemoveEntries(t.get(), observer, false, msgId) ? 1 : 0;
}

int CVMsg::DetachAllMsgsObserver(CVMsgObserver* observer) {
  std::shared_ptr<BusTable> t = Table();
  if (!t || !observer) return 0;
  Locked g(t);
  return RemoveEntries(t.get(), observer, true) ? 1 : 0;
}

int CVMsg::RemoveAllObservers() {
  std::shared_ptr<BusTable> t = Table();
  if (!t) return 0;
  Locked g(t);
  t->observers.RemoveAll();
  return 1;
}

int CVMsg::Deliver(unsigned msgId, VMsgParam* param, long lParam) {
  int delivered = 0;
  if (std::shared_ptr<BusTable> t = Table()) {
    Locked g(t);
    // The observers attached when the delivery starts, in order. Observers
    // may attach and detach from inside Update: entries added meanwhile are
    // not seen, and one detached meanwhile is not called, while the others
    // keep their turn.
    CVArray<Entry> snapshot;
    for (int i = 0; i < t->observers.GetSize(); ++i) {
      const Entry& e = t->observers[i];
      if ((e.msgId == msgId || e.msgId == kVMsgAll) && e.observer) snapshot.Add(e);
    }
    for (int i = 0; i < snapshot.GetSize(); ++i) {
      const Entry e = snapshot[i];
      if (i > 0 && !HasEntry(t.get(), e)) continue;
      delivered = 1;
      if (e.observer->Update(param ? param->ptr : nullptr, msgId, param ? param->wParam : 0, lParam)) break;
    }
  }
  VDelete(param);
  return delivered;
}

int CVMsg::SendMessage(unsigned msgId, int wParam, long lParam, void* ptr) {
  if (msgId <= kVMsgAll || !Table()) return 0;
  return Deliver(msgId, NewParam(ptr, wParam), lParam);
}

bool CVMsg::PostMessage(unsigned msgId, int wParam, long lParam, void* ptr) {
  std::shared_ptr<BusTable> t = Table();
  if (!t) {
    ReportMsgError("Error: not initialized", __LINE__);
    return false;
  }
  if (msgId <= kVMsgAll) {
    ReportMsgError("Error: invalid paramters", __LINE__);
    return false;
  }
  // No bus lock here: the timer posts while it holds its own lock, and an
  // observer on the main thread may hold the bus lock and call the timer.
  std::shared_ptr<EnvPostMsg> poster = t->poster;
  VMsgParam* param = NewParam(ptr, wParam);
  if (!param) return false;
  NotePosted(param);
  return poster->PostMessage(msgId, param, static_cast<int>(lParam));
}

void CVMsg::ForgetSender(void* ptr) {
  if (ptr == nullptr) return;
  std::lock_guard<std::mutex> g(g_postedMu);
  for (auto it = g_posted.begin(); it != g_posted.end();) {
    if (it->second == ptr) {
      g_forgotten.insert(it->first);
      it = g_posted.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- the kit's notification centre ---------------------------------------

ZMKNotificationCenter::ZMKNotificationCenter() : center(std::make_shared<plat::foundation::NotificationCenter>()) {}

ZMKNotificationCenter* ZMKNotificationCenter::sharedInstance() {
  static ZMKNotificationCenter* instance = new ZMKNotificationCenter;
  return instance;
}

// ---- posting to the main queue -------------------------------------------

EnvPostMsg::EnvPostMsg() {
  auto& nc = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  // The handlers run while this object is registered; the destructor removes
  // them before the object goes.
  m_tokens[0] = nc.AddObserver(kZMKNotificationDidEnterBackground, nullptr, [this](auto&) { appBackground(); });
  m_tokens[1] = nc.AddObserver(kZMKNotificationDidEnterForeground, nullptr, [this](auto&) { appForground(); });
  m_tokens[2] = nc.AddObserver(kZMKNotificationEnterNavi, nullptr, [this](auto&) { enterNavi(); });
  m_tokens[3] = nc.AddObserver(kZMKNotificationExitNavi, nullptr, [this](auto&) { exitNavi(); });
}

EnvPostMsg::~EnvPostMsg() {
  auto& nc = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  for (auto token : m_tokens) nc.RemoveObserver(token);
}

bool EnvPostMsg::PostMessage(unsigned msgId, VMsgParam* param, int lParam) {
  const VPostedMsg boxed{msgId, param, lParam};
  // The block keeps the poster alive, as the platform's blocks retain it.
  plat::dispatch::Main()->Async([self = shared_from_this(), boxed] { self->onUserCommand(boxed); });
  return true;
}

int EnvPostMsg::onUserCommand(const VPostedMsg& msg) {
  if (msg.param != nullptr && !TakePosted(msg.param)) {
    VDelete(msg.param);
    return 0;
  }
  if (appRunBackGround && !bEnterNavi) {
    VDelete(msg.param);
    return 0;
  }
  if (msg.msgId > kVMsgAll) {
    // Zero-extended: a posted -1 arrives as 4,294,967,295.
    CVMsg::Deliver(msg.msgId, msg.param, static_cast<long>(static_cast<uint32_t>(msg.lParam)));
  } else {
    VDelete(msg.param);
  }
  return 0;
}

void EnvPostMsg::userCommandThreadProcess(const VPostedMsg& msg) {
  plat::dispatch::Main()->Async([self = shared_from_this(), msg] { self->onUserCommand(msg); });
}

// ---- network state --------------------------------------------------------

CVObservable::~CVObservable() { DetachAll(); }

void CVObservable::Attach(CVNetStateObserver* observer) { m_pHead = new Node{observer, m_pHead}; }

void CVObservable::Detach(CVNetStateObserver* observer) {
  for (Node** link = &m_pHead; *link; link = &(*link)->next) {
    if ((*link)->observer == observer) {
      Node* gone = *link;
      *link = gone->next;
      delete gone;
      return;
    }
  }
}

void CVObservable::DetachAll() {
  while (m_pHead) {
    Node* next = m_pHead->next;
    delete m_pHead;
    m_pHead = next;
  }
}

void CVObservable::Notify() {
  for (Node* n = m_pHead; n; n = n->next) n->observer->Update();
}

CVNetStateObservable* CVNetStateObservable::GetInstance() {
  static CVNetStateObservable* instance = new CVNetStateObservable;
  return instance;
}

CVNetworkStatusMonitor* CVNetworkStatusMonitor::sharedInstance() {
  static CVNetworkStatusMonitor* instance = new CVNetworkStatusMonitor;
  return instance;
}

void CVNetworkStatusMonitor::reachabilityChanged(const plat::foundation::Notification&) {
  CVNetStateObservable::GetInstance()->Notify();
}

}  // namespace _zenmo_vi
