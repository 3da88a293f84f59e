// Calling into the interpreter: interned names, attribute access, calls with keywords, and
// constructors of the common objects.
#pragma once
#include "tarnic/error.hpp"

#include <initializer_list>
#include <string_view>

namespace tarnic {

// An interned attribute or keyword name, made on first use and kept for the process.
class Name {
  const char* text_;
  mutable PyObject* obj_ = nullptr;

 public:
  constexpr explicit Name(const char* text) : text_(text) {}
  PyObject* get() const;
  const char* c_str() const { return text_; }
};

struct KW {
  const Name& name;
  H value;
};

Ref attr(H obj, const Name& name);
Ref attr(H obj, const char* name);
bool has_attr(H obj, const Name& name);

Ref call(H fn, std::initializer_list<H> args = {}, std::initializer_list<KW> kwargs = {});
Ref method(H obj, const Name& name, std::initializer_list<H> args = {},
           std::initializer_list<KW> kwargs = {});
// Calls with a prepared tuple of positionals and an optional dict of keywords.
Ref call_tuple(H fn, H args, PyObject* kwargs = nullptr);

Ref item(H obj, H key);
Ref item(H obj, const char* key);
void set_item(H obj, H key, H value);
void set_item(H obj, const char* key, H value);

Ref str(const char* utf8);
Ref str(std::string_view utf8);
Ref integer(long long v);
Ref floating(double v);
Ref boolean(bool v);
Ref none();
Ref tuple(std::initializer_list<H> items);
Ref list(std::initializer_list<H> items);
Ref list_of_str(std::initializer_list<const char*> items);
Ref dict();

bool truth(H obj);
bool is_none(H obj);
bool equals(H a, H b);
// `a <op> b` as Python evaluates it (an element-wise mask for a Series); `op` is Py_LT .. Py_GE.
Ref compare(H a, H b, int op);
bool is_instance(H obj, H cls);
// `item in container`
bool contains(H container, H item);
// `name in df.columns`
bool has_column(H df, const char* name);
// len(obj)
Py_ssize_t length(H obj);
Ref repr(H obj);
Ref to_str(H obj);
// The object's text as UTF-8; valid while `holder` lives.
const char* utf8(H text);
long long as_long_long(H obj);

Ref import_module(const char* name);

}  // namespace tarnic
