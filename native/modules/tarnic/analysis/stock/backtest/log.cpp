// tarnic.analysis.stock.backtest.log: the backtest logger. All state lives in the logging
// module's registry, so repeated calls reconfigure the same logger and its handlers.
#include "tarnic/runtime.hpp"

using namespace tarnic;

namespace {

const Name n_os("os"), n_logging("logging"), n_path("path"), n_abspath("abspath"), n_INFO("INFO"),
    n_getLogger("getLogger"), n_setLevel("setLevel"), n_addHandler("addHandler"), n_handlers("handlers"),
    n_StreamHandler("StreamHandler"), n_FileHandler("FileHandler"), n_baseFilename("baseFilename");

// The first handler of the logger that `accept` takes, walking the live list in order; an empty
// Ref when none qualifies.
template <class Accept>
Ref first_handler(PyObject* logger, Accept accept) {
  Ref handlers = attr(logger, n_handlers);
  Ref it = check(PyObject_GetIter(handlers.get()));
  while (PyObject* raw = PyIter_Next(it.get())) {
    Ref h = Ref::steal(raw);
    if (accept(h.get())) return h;
  }
  check_no_error();
  return Ref();
}

namespace get_logger {
enum Arg : size_t { logname, logpath, loglevel, kCount };
const Param params[] = {{"logname", "Optional[str]", Check::StrOrNone, Default::none()},
                        {"logpath", "Optional[str]", Check::StrOrNone, Default::none()},
                        {"loglevel", "Optional[int]", Check::IntOrNone, Default::none()}};
}  // namespace get_logger

Ref get_logger_body(Args& args) {
  Ref logging = args.global(n_logging);
  PyObject* logname = args[get_logger::logname];
  PyObject* loglevel = args[get_logger::loglevel];
  Ref name = is_none(logname) ? str("Tarnic") : Ref::borrow(logname);
  Ref level = is_none(loglevel) ? attr(logging, n_INFO) : Ref::borrow(loglevel);

  Ref logger = call(attr(logging, n_getLogger), {name});
  method(logger, n_setLevel, {level});

  // Any StreamHandler counts as the console handler, a FileHandler included: a logger that
  // other code already gave a stream keeps writing once per line.
  Ref stream_cls = attr(logging, n_StreamHandler);
  Ref console = first_handler(logger.get(), [&](PyObject* h) { return is_instance(h, stream_cls.get()); });
  if (!console) console = call(stream_cls);
  method(console, n_setLevel, {level});
  method(logger, n_addHandler, {console});

  PyObject* logpath = args[get_logger::logpath];
  if (is_none(logpath)) return logger;

  Ref abspath = call(attr(attr(args.global(n_os), n_path), n_abspath), {logpath});
  Ref file_cls = attr(logging, n_FileHandler);
  Ref file_handler = first_handler(logger.get(), [&](PyObject* h) {
    return is_instance(h, file_cls.get()) && equals(attr(h, n_baseFilename), abspath);
  });
  if (!file_handler) file_handler = call(file_cls, {logpath});
  method(file_handler, n_setLevel, {level});
  method(logger, n_addHandler, {file_handler});
  return logger;
}

const FunctionDecl get_logger_decl{
    "get_logger",
    param_table<get_logger::kCount>(get_logger::params),
    "logging.Logger",
    nullptr,
    get_logger_body};

void exec_log(Module& m) {
  m.set_all({"get_logger"});
  m.import_as("os", "os");
  m.import_as("logging", "logging");
  m.from_import("typing", {"Optional"});
  m.def(get_logger_decl);
}

}  // namespace

TARNIC_MODULE(log, exec_log)
