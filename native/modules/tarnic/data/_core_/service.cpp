// Where requests may go: the service base URL and the endpoint paths under it.
#include "core.hpp"

#include <cstdlib>

namespace tarnic::core {

namespace {

// Where requests go when no service is configured: a reserved name that never resolves, so an
// unconfigured install sends nothing anywhere.
constexpr const char* kUnconfiguredApiUrl = "https://api.tarnic.invalid";

const Name n_hostname("hostname"), n_scheme("scheme"), n_path("path"), n_query("query"), n_fragment("fragment"),
    n_urlsplit("urlsplit"), n_username("username"), n_password("password"), n_ip_address("ip_address"),
    n_is_loopback("is_loopback");

// Only an address that is a loopback address, or the name localhost: a name that merely
// begins with "127." ("127.example.com") resolves wherever its owner likes.
bool is_loopback_host(PyObject* host) {
  if (host == Py_None) return false;
  if (!PyUnicode_Check(host)) raise_expected("str", host);
  if (PyUnicode_CompareWithASCIIString(host, "localhost") == 0) return true;
  Ref ip_address = attr(import_module("ipaddress"), n_ip_address);
  PyObject* address = PyObject_CallOneArg(ip_address.get(), host);
  if (!address) {
    clear_expected(PyExc_ValueError);
    return false;
  }
  Ref held = Ref::steal(address);
  return truth(attr(held, n_is_loopback));
}

// A text part of a split URL (a str as urlsplit makes it, checked all the same).
Ref url_part(Borrowed parts, const Name& name) {
  Ref part = attr(parts, name);
  if (!PyUnicode_Check(part.get())) raise_expected("str", part.get());
  return part;
}

}  // namespace

// The placeholder is there so that nothing leaves an unconfigured install: say what to set
// before anything is looked up, rather than let the name lookup fail.
void check_configured(PyObject* base) {
  if (PyUnicode_Check(base) && PyUnicode_CompareWithASCIIString(base, kUnconfiguredApiUrl) == 0)
    raise_utf8(PyExc_RuntimeError,
               "API 서비스 주소 없음: 환경 변수 TARNIC_API_URL 을 설정하거나 "
               "tarnic.data._core_.API_URL 에 서비스 주소를 지정해야 함");
}

// A base URL may carry credentials only over TLS: https anywhere, plain http only to this
// machine (the bundled development service).
void check_base_url(PyObject* base, bool strict) {
  if (!PyUnicode_Check(base))
    raise_text(PyExc_TypeError, "API_URL은 문자열이어야 함: %R", {base});
  Ref parse = import_module("urllib.parse");
  Ref parts = call(attr(parse, n_urlsplit), {base});
  Ref scheme = url_part(parts, n_scheme);
  Ref host = attr(parts, n_hostname);
  bool https = PyUnicode_CompareWithASCIIString(scheme.get(), "https") == 0;
  bool http = PyUnicode_CompareWithASCIIString(scheme.get(), "http") == 0;
  if (host.get() == Py_None || !(https || (http && is_loopback_host(host.get()))))
    raise_text(PyExc_ValueError, "API_URL은 https 주소여야 함 (http는 이 컴퓨터의 루프백 주소에만 허용): %R",
               {base});
  if (!is_none(attr(parts, n_username)) || !is_none(attr(parts, n_password)))
    raise_utf8(PyExc_ValueError, "API_URL에 사용자 정보를 넣을 수 없음");
  if (strict) {
    bool bare = PyUnicode_GetLength(url_part(parts, n_path).get()) == 0 &&
                PyUnicode_GetLength(url_part(parts, n_query).get()) == 0 &&
                PyUnicode_GetLength(url_part(parts, n_fragment).get()) == 0 &&
                check_int(PyUnicode_Tailmatch(base, str("/").get(), 0, PY_SSIZE_T_MAX, 1)) == 0;
    if (!bare)
      raise_text(PyExc_ValueError, "TARNIC_API_URL은 스킴과 호스트만으로 된 주소여야 함 (끝의 '/' 없이): %R",
                 {base});
  }
}

// The endpoint must be a path on the service host: an absolute or scheme-relative URL would
// send the credentials to another host. Control characters are refused too: the URL parser
// drops tab, CR and LF anywhere, which would turn "/\t/host" into a scheme-relative URL.
void check_endpoint(PyObject* url) {
  Py_ssize_t n = PyUnicode_GetLength(url);
  bool ok = n >= 1 && PyUnicode_ReadChar(url, 0) == '/' && (n == 1 || (PyUnicode_ReadChar(url, 1) != '/' &&
                                                                       PyUnicode_ReadChar(url, 1) != '\\'));
  for (Py_ssize_t i = 0; ok && i < n; ++i) {
    Py_UCS4 c = PyUnicode_ReadChar(url, i);
    ok = c >= 0x20 && c != 0x7f;
  }
  if (!ok) raise_text(PyExc_ValueError, "url은 '/' 하나로 시작하는 API 경로여야 함: %R", {url});
}

Ref initial_api_url() {
  const char* configured = std::getenv("TARNIC_API_URL");
  if (!configured || !*configured) return str(kUnconfiguredApiUrl);
  Ref url = str(configured);
  check_base_url(url.get(), true);
  return url;
}

}  // namespace tarnic::core
