// FreeTDS's db-lib keeps its handlers, time limits and configuration file
// per process; they are set once here, and only the collector thread uses it.
#include <sybdb.h>
#include <sybfront.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "qel_exec_history/collector/db/mssql.hpp"

namespace qel_exec_history::collector::db::mssql {

namespace {

// Names both the section written to the configuration file and the server passed to dbopen; the
// two must match for the lookup to work.
constexpr const char* kServerName = "qel-collector";

// Collects what the handlers report for one connection, because db-lib calls themselves return
// only a status.
struct Messages {
  std::string text;
  bool timed_out = false;
};

// Errors of a login arrive before the connection has its own slot.
thread_local Messages* connecting = nullptr;

// Prefers the connection's own slot and falls back to the login's. The result may be null, so both
// handlers check it.
Messages* messages_of(DBPROCESS* dbproc) {
  if (dbproc != nullptr) {
    if (auto* slot = reinterpret_cast<Messages*>(dbgetuserdata(dbproc))) return slot;
  }
  return connecting;
}

// Keeps the first error text, so db-lib's general error does not replace the server's more exact
// message. The system error is added in brackets unless the text already contains it. INT_TIMEOUT
// is meant for SYBETIME alone; INT_CANCEL makes the failing call return FAIL.
int on_error(DBPROCESS* dbproc, int, int dberr, int, char* dberrstr, char* oserrstr) {
  Messages* slot = messages_of(dbproc);
  if (slot != nullptr) {
    if (dberr == SYBETIME) slot->timed_out = true;
    if (slot->text.empty() && dberrstr != nullptr) slot->text = dberrstr;
    if (oserrstr != nullptr && *oserrstr != '\0' && slot->text.find(oserrstr) == std::string::npos) {
      slot->text += std::string(" (") + oserrstr + ")";
    }
  }
  return dberr == SYBETIME ? INT_TIMEOUT : INT_CANCEL;
}

int on_message(DBPROCESS* dbproc, DBINT, int, int severity, char* text, char*, char*, int) {
  Messages* slot = messages_of(dbproc);
  // Severities up to 10 are informational and must not look like errors. A later server error
  // replaces the stored text.
  if (slot != nullptr && severity > 10 && text != nullptr) slot->text = text;
  return 0;
}

struct Library {
  bool ready = false;
  std::string error;
  std::filesystem::path config_file;

  // The folder is the process's own: it goes when the process ends.
  ~Library() {
    // The path is set only after the folder was created, so a failed setup removes nothing. The
    // error_code form keeps remove_all from throwing on filesystem errors inside the destructor.
    if (config_file.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(config_file.parent_path(), ignored);
  }
};

// db-lib counts in whole seconds and takes 0 as no limit, so the value is rounded up and kept at 1
// or more: 1500 ms gives 2, 1000 ms gives 1 and 0 gives 1.
int whole_seconds(std::chrono::nanoseconds timeout) {
  const auto ms = timeout_ms(timeout);
  return static_cast<int>(std::max<std::uint64_t>(1, (ms + 999) / 1000));
}

Library& library() {
  static Library lib;
  static std::once_flag once;
  // Setup runs once. A failure is final for the process, since later calls find ready still false
  // and the same error text.
  std::call_once(once, [] {
    if (dbinit() == FAIL) {
      lib.error = "db-lib could not be initialised";
      return;
    }
    dberrhandle(on_error);
    dbmsghandle(on_message);
    std::string folder = (std::filesystem::temp_directory_path() / "qel-freetds-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so folder holds the real path
    // afterwards.
    if (mkdtemp(folder.data()) == nullptr) {
      lib.error = std::string("client configuration folder not created: ") + std::strerror(errno);
      return;
    }
    lib.config_file = std::filesystem::path(folder) / "freetds.conf";
    // The variable points FreeTDS at the private file, so it must be set before a connection is
    // opened.
    setenv("FREETDSCONF", lib.config_file.c_str(), 1);
    lib.ready = true;
  });
  return lib;
}

bool write_config(const std::filesystem::path& path, const std::string& text) {
  // Mode 0600 lets only the owner read a newly created file, and O_CLOEXEC keeps the descriptor
  // out of programs started later.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the condition so that it also runs after a short write; an error from
  // either step makes the result false.
  return ::close(fd) == 0 && written;
}

Cell::Type cell_type(int type) {
  switch (type) {
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
    case SYBINT1: return Cell::Type::TinyInt;
    case SYBINT2: return Cell::Type::SmallInt;
    case SYBINT4: return Cell::Type::Int;
    case SYBINT8: return Cell::Type::BigInt;
    default: return Cell::Type::Other;
  }
}

Cell read_cell(DBPROCESS* dbproc, int column) {
  const int type = dbcoltype(dbproc, column);
  const BYTE* data = dbdata(dbproc, column);
  const DBINT length = dbdatlen(dbproc, column);
  const Cell::Type kind = cell_type(type);
  if (data == nullptr) return Cell::null_of(kind);
  switch (kind) {
    case Cell::Type::Text: return Cell::of_text(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)));
    case Cell::Type::TinyInt: return Cell::of_int(kind, *data);
    case Cell::Type::SmallInt: {
      DBSMALLINT v = 0;
      // The column buffer need not be aligned for the integer type, so the bytes are copied rather
      // than read through a cast pointer.
      std::memcpy(&v, data, sizeof v);
      return Cell::of_int(kind, v);
    }
    case Cell::Type::Int: {
      DBINT v = 0;
      std::memcpy(&v, data, sizeof v);
      return Cell::of_int(kind, v);
    }
    case Cell::Type::BigInt: {
      DBBIGINT v = 0;
      std::memcpy(&v, data, sizeof v);
      return Cell::of_int(kind, v);
    }
    case Cell::Type::Other: break;
  }
  // For a type with no conversion the cell carries the type's name instead of a value.
  const char* name = dbprtype(type);
  return Cell::other(name != nullptr ? name : "unknown");
}

// Owns one open connection and the message slot its handlers write to. The slot lives on the heap
// because db-lib keeps its plain address.
class FreetdsSession final : public TdsSession {
 public:
  FreetdsSession(DBPROCESS* dbproc, std::unique_ptr<Messages> messages, std::chrono::nanoseconds timeout)
      : dbproc_(dbproc), messages_(std::move(messages)), timeout_(timeout) {
    dbsetuserdata(dbproc_, reinterpret_cast<BYTE*>(messages_.get()));
  }
  // dbclose runs before the members are destroyed, so a handler called while closing still finds
  // its slot.
  ~FreetdsSession() override { dbclose(dbproc_); }

  // Runs the batch and gathers its result sets in order. The slot is emptied first, or an earlier
  // timeout or text would be reported for this batch. A failure at any point discards the sets
  // already read.
  DbResult<std::vector<ResultSet>> run_batch(std::string_view batch) override {
    *messages_ = Messages{};
    // The limit belongs to the process, not the connection, so it is set again before each batch.
    dbsettime(whole_seconds(timeout_));
    if (dbcmd(dbproc_, std::string(batch).c_str()) == FAIL || dbsqlexec(dbproc_) == FAIL) return failure();
    std::vector<ResultSet> sets;
    for (;;) {
      const RETCODE status = dbresults(dbproc_);
      if (status == NO_MORE_RESULTS) return sets;
      if (status == FAIL) return failure();
      const int columns = dbnumcols(dbproc_);
      ResultSet set;
      for (;;) {
        const STATUS row = dbnextrow(dbproc_);
        if (row == NO_MORE_ROWS) break;
        if (row == FAIL) return failure();
        // Rows with another status, such as compute rows, do not fit the column list and are
        // skipped.
        if (row != REG_ROW) continue;
        Row cells;
        cells.reserve(static_cast<std::size_t>(columns));
        // db-lib numbers columns from 1.
        for (int c = 1; c <= columns; ++c) cells.push_back(read_cell(dbproc_, c));
        set.push_back(std::move(cells));
      }
      // A statement without columns, such as an update, adds no set, but a query with no rows adds
      // an empty one.
      if (columns > 0) sets.push_back(std::move(set));
    }
  }

 private:
  // The timeout mark is tested before the text, since a timeout usually leaves a text too. The
  // error carries the configured limit, not the whole seconds db-lib was given.
  std::unexpected<DbError> failure() const {
    if (messages_->timed_out) return std::unexpected(DbError::timeout(timeout_ms(timeout_)));
    return std::unexpected(DbError::query(messages_->text.empty() ? std::string("query failed") : messages_->text));
  }

  DBPROCESS* dbproc_;
  std::unique_ptr<Messages> messages_;
  std::chrono::nanoseconds timeout_;
};

struct LoginDeleter {
  void operator()(LOGINREC* login) const { dbloginfree(login); }
};

}  // namespace

// Opens a connection in a fixed order: process setup, configuration file, login record, then
// dbopen. The file is rewritten on each call, so it describes the connection about to be opened.
DbResult<std::unique_ptr<TdsSession>> open_freetds(const ClientConfig& config) {
  Library& lib = library();
  if (!lib.ready) return std::unexpected(DbError::connect(lib.error));
  if (!write_config(lib.config_file, freetds_section(kServerName, config))) {
    return std::unexpected(DbError::connect("client configuration not written"));
  }
  std::unique_ptr<LOGINREC, LoginDeleter> login(dblogin());
  if (!login) return std::unexpected(DbError::connect("out of memory"));
  DBSETLAPP(login.get(), "qel-collector");
  DBSETLCHARSET(login.get(), "UTF-8");
  DBSETLDBNAME(login.get(), config.database.c_str());
  DBSETLENCRYPT(login.get(), TRUE);
  // Without integrated_auth both user and password must be set, as they are dereferenced
  // unchecked.
  if (config.integrated_auth) {
    DBSETLNETWORKAUTH(login.get(), TRUE);
  } else {
    DBSETLUSER(login.get(), config.user->c_str());
    DBSETLPWD(login.get(), config.password->c_str());
  }
  dbsetlogintime(whole_seconds(config.timeout));

  auto messages = std::make_unique<Messages>();
  // dbopen calls the handlers before a connection can carry a slot, so they find this one through
  // the thread-local pointer.
  connecting = messages.get();
  DBPROCESS* dbproc = dbopen(login.get(), kServerName);
  // Cleared at once on both outcomes, because the slot is soon owned by the session or freed and
  // the pointer would be left dangling.
  connecting = nullptr;
  if (dbproc == nullptr) {
    if (messages->timed_out) return std::unexpected(DbError::timeout(timeout_ms(config.timeout)));
    return std::unexpected(DbError::connect(messages->text.empty() ? std::string("connect failed") : messages->text));
  }
  return std::unique_ptr<TdsSession>(std::make_unique<FreetdsSession>(dbproc, std::move(messages), config.timeout));
}

}  // namespace qel_exec_history::collector::db::mssql
