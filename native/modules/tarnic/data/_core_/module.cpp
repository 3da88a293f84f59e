// tarnic.data._core_: the module body.
#include "core.hpp"

using namespace tarnic;
using namespace tarnic::core;

namespace {

// Defaults of CONNECT_TIMEOUT and READ_TIMEOUT. call_api reads both globals again on each call. It
// accepts None and refuses any value not above zero or beyond threading.TIMEOUT_MAX.
constexpr double kDefaultConnectTimeout = 10.0;
constexpr double kDefaultReadTimeout = 60.0;

void exec_core(Module& m) {
  m.set_all({"call_api", "format_columns"});
  m.import_as("datetime", "datetime");
  m.import_as("warnings", "warnings");
  m.from_import("collections", {"OrderedDict"});
  m.from_import("typing", {"Any", "Callable", "Dict", "List", "Optional", "Tuple", "Union"});
  m.from_import("urllib.parse", {"urljoin"});
  m.import_as("pandas", "pd");
  m.from_import("tarnic.api", {"get_api"});
  m.from_import("pandas.api.types", {"is_datetime64_any_dtype", "is_integer_dtype", "is_string_dtype"});
  m.from_import("requests", {"post"});

  static const Name n_filterwarnings("filterwarnings");
  // This puts an ignore-all filter at the front of the interpreter-wide warning filters, so it
  // reaches code outside this module as well.
  method(m.get("warnings"), n_filterwarnings, {str("ignore")});

  // Read from TARNIC_API_URL and checked strictly at import. When that is unset or empty, this
  // holds a placeholder that call_api refuses.
  m.set("API_URL", initial_api_url());
  // Bounded waits for every request, in seconds; the HTTP client's time-out error reaches the
  // caller unchanged.
  m.set("CONNECT_TIMEOUT", floating(kDefaultConnectTimeout));
  m.set("READ_TIMEOUT", floating(kDefaultReadTimeout));

  m.def(call_api_decl);
  m.def(format_columns_decl);
}

}  // namespace

TARNIC_MODULE(_core_, exec_core)
