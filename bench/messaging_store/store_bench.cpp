// Saving 100,000 messages through the store beside the same rows through one
// reused prepared insert on the same schema and journal mode, each committed
// on its own; the cost of one save with 10,000 and with 100,000 rows stored;
// the conversation list and one history page over 500 conversations of 1,000
// messages. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "messaging/core/message_store.h"
#include "platform/settings/sandbox.h"

namespace {

// Times single-row commits, a list query and a page query against the process-wide message store,
// with plain SQLite as the yardstick for the commits. The write benchmarks draw on one shared
// vector of rows and open a newly named user in every iteration, so each begins in a folder of its
// own. The read benchmarks query a database filled over a direct SQLite connection while the store
// is open on another user, after which the store goes back to it. The reporter collects real times
// by benchmark name, and main turns them into two ratios once the runs are over.
constexpr int kRows = 100000;

struct Row {
  std::string target;
  int32_t type;
  std::string sender;
  std::string content;
  int64_t sent_time;
  std::string uid;
};

// Received text messages spread over 40 private and 10 group conversations.
const std::vector<Row>& Rows() {
  // Built on the first call and not changed afterwards, so the c_str() pointers taken from it stay
  // valid through the benchmark loops.
  static const std::vector<Row> rows = [] {
    std::vector<Row> v;
    v.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      const bool group = i % 5 == 0;
      // For example, i = 45 gives "group-5" with type 3, and i = 47 gives "user-7" with type 1.
      v.push_back(Row{(group ? "group-" : "user-") + std::to_string(i % (group ? 10 : 40)), group ? 3 : 1,
                      "sender-" + std::to_string(i % 97),
                      "{\"content\":\"message number " + std::to_string(i) + " with some words in it\"}",
                      1700000000000LL + i, "UID-" + std::to_string(i)});
    }
    return v;
  }();
  return rows;
}

// A new folder and user id: the store reopens only for another user.
std::string FreshUser(const char* name, std::string* folder) {
  // One counter serves all the names, so numbers do not restart: "store-0" may be followed by
  // "bare-1" and "idle-2".
  static int n = 0;
  std::string user = std::string(name) + "-" + std::to_string(n++);
  *folder = plat::sandbox::Root() + "/bench/" + user + "/";
  plat::sandbox::MakeDirs(*folder);
  return user;
}

void BM_StoreSave(benchmark::State& state) {
  Teluma::CMessageStore& store = Teluma::CMessageStore::Instance();
  int64_t saved = 0;
  for (auto _ : state) {
    // Opening a new user's database is setup and stays out of the measured time.
    state.PauseTiming();
    std::string folder;
    const std::string user = FreshUser("store", &folder);
    if (!store.Open(folder, user)) {
      state.SkipWithError("cannot open the store");
      break;
    }
    state.ResumeTiming();
    for (const Row& r : Rows()) {
      if (HJ_TIMED(store.SaveMessage(r.target.c_str(), r.type, "TL:TxtMsg", r.sender.c_str(), r.content.c_str(),
                                     nullptr, nullptr, 1, 30, 0, r.sent_time, 0, r.uid.c_str(), 0)) <= 0) {
        state.SkipWithError("save failed");
        // Leaves the row loop only; the outer loop then ends because the benchmark is registered
        // with one iteration.
        break;
      }
      ++saved;
    }
  }
  // Any early exit leaves the count short of iterations x 100,000, so a partial run cannot pass as
  // a full one.
  if (saved != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("a row was not saved");
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Runs one compiled statement for every row. No BEGIN is issued, so SQLite commits inside each
// sqlite3_step, which makes a step comparable with one save through the store.
void BM_BarePreparedInsert(benchmark::State& state) {
  Teluma::CMessageStore& store = Teluma::CMessageStore::Instance();
  int64_t inserted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The store lays out the schema, then lets go of the file.
    std::string folder, idle;
    const std::string user = FreshUser("bare", &folder);
    const std::string idle_user = FreshUser("idle", &idle);
    store.Open(folder, user);
    store.Open(idle, idle_user);
    sqlite3* db = nullptr;
    sqlite3_stmt* ins = nullptr;
    // The file is in WAL mode already; synchronous is per connection.
    if (sqlite3_open_v2((folder + "storage").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO TLT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,"
                           "message_direction,read_status,send_status,receive_time,send_time,extra_column1,"
                           "extra_column4,extra_column6,extra_column5) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &ins, nullptr) != SQLITE_OK) {
      state.SkipWithError("cannot prepare");
      // Preparing is the last step of the chain, so no statement exists here. A failed open can
      // still hand back a handle that needs closing, and sqlite3_close ignores null.
      sqlite3_close(db);
      break;
    }
    state.ResumeTiming();
    bool failed = false;
    for (const Row& r : Rows()) {
      // SQLITE_STATIC makes SQLite keep the pointer without copying; that holds because the
      // strings live in the shared vector.
      sqlite3_bind_text(ins, 1, r.target.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 2, r.type);
      sqlite3_bind_text(ins, 3, "TL:TxtMsg", -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 4, r.sender.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 5, r.content.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 6, 1);
      sqlite3_bind_int(ins, 7, 0);
      sqlite3_bind_int(ins, 8, 30);
      sqlite3_bind_int64(ins, 9, r.sent_time);
      sqlite3_bind_int64(ins, 10, r.sent_time);
      sqlite3_bind_int(ins, 11, 0);
      sqlite3_bind_null(ins, 12);
      sqlite3_bind_null(ins, 13);
      sqlite3_bind_text(ins, 14, r.uid.c_str(), -1, SQLITE_STATIC);
      if (HJ_TIMED(sqlite3_step(ins)) != SQLITE_DONE) {
        state.SkipWithError("insert failed");
        failed = true;
        break;
      }
      // A statement that has been stepped must be reset before it takes new bindings. Reset keeps
      // the old values, but all 14 are bound again for the next row.
      sqlite3_reset(ins);
      ++inserted;
    }
    if (failed) {
      // The error ended the timing: pausing it now would abort the run.
      sqlite3_finalize(ins);
      sqlite3_close(db);
      break;
    }
    state.PauseTiming();
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(ins);
    sqlite3_close(db);
    // The library stops the timer itself when the loop ends and expects to find it running.
    state.ResumeTiming();
  }
  if (inserted != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("a row was not inserted");
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The last 1,000 saves up to the row count given: the cost of one save with
// that many rows stored.
void BM_SaveCostAt(benchmark::State& state) {
  Teluma::CMessageStore& store = Teluma::CMessageStore::Instance();
  // Has to lie between kTimed and kRows, since it bounds the indexes into Rows(). With 10,000,
  // rows 0 to 8,999 are saved untimed and rows 9,000 to 9,999 are timed.
  const int rows = static_cast<int>(state.range(0));
  constexpr int kTimed = 1000;
  int64_t saved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string folder;
    const std::string user = FreshUser("cost", &folder);
    store.Open(folder, user);
    const std::vector<Row>& all = Rows();
    // Shared by the untimed fill and the timed part, so both store rows in the same way.
    auto save = [&](const Row& r) {
      return store.SaveMessage(r.target.c_str(), r.type, "TL:TxtMsg", r.sender.c_str(), r.content.c_str(),
                               nullptr, nullptr, 1, 30, 0, r.sent_time, 0, r.uid.c_str(), 0) > 0;
    };
    for (int i = 0; i < rows - kTimed; ++i) save(all[static_cast<size_t>(i)]);
    state.ResumeTiming();
    for (int i = rows - kTimed; i < rows; ++i) {
      if (!HJ_TIMED(save(all[static_cast<size_t>(i)]))) {
        state.SkipWithError("save failed");
        break;
      }
      ++saved;
    }
  }
  if (saved != static_cast<int64_t>(state.iterations()) * kTimed) state.SkipWithError("a row was not saved");
  state.SetItemsProcessed(state.iterations() * kTimed);
}

// 500 conversations with 1,000 messages each, written in one transaction
// through a connection of the bench's own; the store then lists them and
// pages one conversation's newest 20.
std::string FilledStore() {
  std::string folder;
  const std::string user = FreshUser("list", &folder);
  Teluma::CMessageStore& store = Teluma::CMessageStore::Instance();
  store.Open(folder, user);
  std::string idle;
  const std::string idle_user = FreshUser("idle", &idle);
  store.Open(idle, idle_user);  // lets go of the file while it is filled
  sqlite3* db = nullptr;
  sqlite3_open((folder + "storage").c_str(), &db);
  // One transaction spares a commit for each of the 500,000 messages.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* msg = nullptr;
  sqlite3_stmt* conv = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO TLT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,message_direction,"
                     "read_status,send_status,receive_time,send_time,extra_column1,extra_column5) "
                     "VALUES(?,1,'TL:TxtMsg',?,?,1,0,30,?,?,?,?)",
                     -1, &msg, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO TLT_CONVERSATION(target_id,category_id,last_time,conversation_title) "
                         "VALUES(?,1,?,'')", -1, &conv, nullptr);
  // Rises by one per message and is not restarted per conversation, so times and UIDs are unique:
  // "user-250" gets 1700000250000 to 1700000250999.
  int64_t t = 1700000000000LL;
  for (int c = 0; c < 500; ++c) {
    const std::string target = "user-" + std::to_string(c);
    sqlite3_bind_text(conv, 1, target.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(conv, 2, t);
    sqlite3_step(conv);
    sqlite3_reset(conv);
    for (int m = 0; m < 1000; ++m, ++t) {
      const std::string content = "{\"content\":\"message " + std::to_string(m) + "\"}";
      const std::string uid = "UID-" + std::to_string(t);
      // SQLITE_TRANSIENT makes SQLite copy the text, as content and uid are destroyed at the end
      // of each turn.
      sqlite3_bind_text(msg, 1, target.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(msg, 2, target.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(msg, 3, content.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(msg, 4, t);
      sqlite3_bind_int64(msg, 5, t);
      // Every tenth message gets 0 and the others 1, so 100 of each conversation's 1,000 carry 0.
      sqlite3_bind_int(msg, 6, m % 10 == 0 ? 0 : 1);
      sqlite3_bind_text(msg, 7, uid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(msg);
      sqlite3_reset(msg);
    }
  }
  sqlite3_finalize(msg);
  sqlite3_finalize(conv);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // The idle user is the current one at this point, so this is a change of user and really reopens
  // the file.
  store.Open(folder, user);
  return user;
}

void BM_ConversationList(benchmark::State& state) {
  // The library may call this function several times while it looks for an iteration count; the
  // static fills the database only once, before the timed loop. BM_HistoryPage fills another with
  // the same rows.
  static const std::string user = FilledStore();
  Teluma::CMessageStore& store = Teluma::CMessageStore::Instance();
  const int32_t types[] = {1, 2, 3};
  int64_t done = 0;
  for (auto _ : state) {
    Teluma::ConversationRecord* list = nullptr;
    int n = 0;
    // The count must equal the 500 conversations written by FilledStore, so a short list is an
    // error and not a fast result.
    if (!HJ_TIMED(store.GetConversationList(types, 3, &list, &n)) || n != 500) {
      state.SkipWithError("list failed");
      break;
    }
    ++done;
    // The caller owns the array that the store returns.
    delete[] list;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("list failed");
}

void BM_HistoryPage(benchmark::State& state) {
  static const std::string user = FilledStore();
  Teluma::CMessageStore& store = Teluma::CMessageStore::Instance();
  int64_t done = 0;
  for (auto _ : state) {
    Teluma::MessageRecord* page = nullptr;
    int n = 0;
    // "user-250" has 1,000 messages, so a page of 20 must come back full.
    if (!HJ_TIMED(store.GetHistoryMessages("user-250", 1, "", -1, 20, &page, &n, true)) || n != 20) {
      state.SkipWithError("page failed");
      break;
    }
    ++done;
    delete[] page;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("page failed");
}

// One iteration already makes 100,000 commits. Real time is used so that waiting for the disk
// counts too.
BENCHMARK(BM_StoreSave)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePreparedInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveCostAt)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ConversationList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistoryPage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each benchmark's real time so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Skips aggregates and failed runs, so a failed benchmark leaves no time behind. Each time
      // is stored under the full name and under the bare function name, where a later run with
      // another argument replaces the earlier one.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        real_ms[run.run_name.function_name] = real_ms[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Values are per iteration in the unit the benchmark was registered with: BM_SaveCostAt's are
  // microseconds, whatever the name says.
  std::map<std::string, double> real_ms;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows; anything left over stops the program before a
  // benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto store = reporter.real_ms.find("BM_StoreSave");
  const auto bare = reporter.real_ms.find("BM_BarePreparedInsert");
  // Either entry is absent when a filter left its benchmark out or it failed; the zero check
  // protects the division.
  if (store != reporter.real_ms.end() && bare != reporter.real_ms.end() && bare->second > 0) {
    std::printf("%d messages: store %.0f ms, bare prepared insert %.0f ms, ratio %.2f\n", kRows, store->second,
                bare->second, store->second / bare->second);
  }
  // The key must match the registration exactly: changing Arg, Iterations or UseRealTime there
  // changes the name, and the line below is then silently not printed.
  const auto at10k = reporter.real_ms.find("BM_SaveCostAt/10000/iterations:1/real_time");
  const auto at100k = reporter.real_ms.find("BM_SaveCostAt/100000/iterations:1/real_time");
  if (at10k != reporter.real_ms.end() && at100k != reporter.real_ms.end() && at10k->second > 0) {
    std::printf("1,000 saves: at 10,000 rows %.0f us, at 100,000 rows %.0f us, ratio %.2f\n", at10k->second,
                at100k->second, at100k->second / at10k->second);
  }
  return 0;
}
