// Preloaded into qnr-anim for a test, this makes every close of a SQLite
// database take a while, as on a machine whose disk is busy with other
// work. The voice client closes its storages only as it is torn down, so
// each teardown is slow on any machine, however fast the rest of it runs.
#include <dlfcn.h>
#include <time.h>

struct sqlite3;
using Close = int (*)(sqlite3*);

extern "C" int sqlite3_close(sqlite3* db) {
  const timespec pause{0, 400 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "sqlite3_close"));
  return next(db);
}
