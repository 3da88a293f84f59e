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
  Borrowed value;
};

Ref attr(Borrowed obj, const Name& name);
Ref attr(Borrowed obj, const char* name);
bool has_attr(Borrowed obj, const Name& name);

Ref call(Borrowed fn, std::initializer_list<Borrowed> args = {}, std::initializer_list<KW> kwargs = {});
Ref method(Borrowed obj, const Name& name, std::initializer_list<Borrowed> args = {},
           std::initializer_list<KW> kwargs = {});
// Calls with a prepared tuple of positionals and an optional dict of keywords.
Ref call_tuple(Borrowed fn, Borrowed args, PyObject* kwargs = nullptr);

Ref item(Borrowed obj, Borrowed key);
Ref item(Borrowed obj, const char* key);
void set_item(Borrowed obj, Borrowed key, Borrowed value);
void set_item(Borrowed obj, const char* key, Borrowed value);

Ref str(const char* utf8);
Ref str(std::string_view utf8);
Ref integer(long long v);
Ref floating(double v);
Ref boolean(bool v);
Ref none();
Ref tuple(std::initializer_list<Borrowed> items);
Ref list(std::initializer_list<Borrowed> items);
Ref list_of_str(std::initializer_list<const char*> items);
Ref dict();

bool truth(Borrowed obj);
bool is_none(Borrowed obj);
bool equals(Borrowed a, Borrowed b);
// `a <op> b` as Python evaluates it (an element-wise mask for a Series); `op` is Py_LT .. Py_GE.
Ref compare(Borrowed a, Borrowed b, int op);
bool is_instance(Borrowed obj, Borrowed cls);
// `item in container`
bool contains(Borrowed container, Borrowed item);
// `name in df.columns`
bool has_column(Borrowed df, const char* name);
// len(obj)
Py_ssize_t length(Borrowed obj);
Ref to_str(Borrowed obj);
// The object's text as UTF-8; valid while `holder` lives.
const char* utf8(Borrowed text);
long long as_long_long(Borrowed obj);

Ref import_module(const char* name);

}  // namespace tarnic
