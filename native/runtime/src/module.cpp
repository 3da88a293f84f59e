/*
 * Gives native code a handle on a module object so it can set attributes, read globals, run the
 * forms of the import statement and define native functions on it. Every method works on `mod_`:
 * `set` goes through attribute assignment, while `get` reads the module's dict directly.
 * `from_import` and `star_import` first import with a fromlist, then copy the chosen names into
 * the module one at a time. `run_module_exec` wraps an exec body in a `Module` and returns -1 if
 * the body fails.
 */
#include "tarnic/module.hpp"

#include <exception>
#include <new>

namespace tarnic {

Ref Module::name() const { return check(PyModule_GetNameObject(mod_)); }

void Module::set(const char* name, Borrowed value) {
  check_int(PyObject_SetAttrString(mod_, name, value.p));
}

Ref Module::get(const char* name) const {
  // The dict lookup hands back a borrowed reference, and any lookup failure becomes the NameError
  // below.
  PyObject* v = PyDict_GetItemString(dict(), name);
  if (!v) raise(PyExc_NameError, "name '%s' is not defined", name);
  return Ref::borrow(v);
}

Ref Module::import_as(const char* module, const char* asname) {
  Ref m = import_module(module);
  set(asname, m);
  return m;
}

namespace {
// The imported module's attribute, or its submodule of that name, or the ImportError that
// `from m import name` raises.
Ref import_name(PyObject* module, PyObject* name) {
  PyObject* v = PyObject_GetAttr(module, name);
  if (v) return Ref::steal(v);
  // With no attribute of that name, the fallback is the submodule that sys.modules holds as
  // "<module>.<name>".
  clear_expected(PyExc_AttributeError);
  Ref modname = check(PyModule_GetNameObject(module));
  Ref full = check(PyUnicode_FromFormat("%U.%U", modname.get(), name));
  PyObject* sub = PyImport_GetModule(full.get());
  if (sub) return Ref::steal(sub);
  // A null result with no error set means no such submodule is loaded.
  check_no_error();
  raise(PyExc_ImportError, "cannot import name %S", name);
}

Ref import_with_fromlist(const char* module, PyObject* fromlist) {
  Ref modname = str(module);
  // Level 0 makes this an absolute import, and a non-empty fromlist makes it return the named
  // module itself rather than its top-level package.
  return check(PyImport_ImportModuleLevelObject(modname.get(), nullptr, nullptr, fromlist, 0));
}
}  // namespace

Ref Module::from_import(const char* module, std::initializer_list<const char*> names) {
  Ref fromlist = list_of_str(names);
  Ref m = import_with_fromlist(module, fromlist.get());
  Py_ssize_t i = 0;
  for (const char* n : names) {
    // Reuses the str objects built for the fromlist, so each lookup uses the same name object the
    // import was given.
    PyObject* key = PyList_GET_ITEM(fromlist.get(), i++);
    Ref v = import_name(m.get(), key);
    set(n, v);
  }
  return m;
}

void Module::star_import(const char* module) {
  Ref fromlist = list_of_str({"*"});
  Ref m = import_with_fromlist(module, fromlist.get());
  Ref all = Ref::steal(PyObject_GetAttrString(m.get(), "__all__"));
  Ref names;
  // An `__all__` is taken as listed, underscores and all. Without one, every str key of the
  // module's dict is taken unless it starts with '_'; an empty key counts.
  if (all) {
    names = check(PySequence_List(all.get()));
  } else {
    clear_expected(PyExc_AttributeError);
    Ref md = attr(m, "__dict__");
    Ref keys = check(PyDict_Keys(md.get()));
    names = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
      PyObject* k = PyList_GET_ITEM(keys.get(), i);
      if (PyUnicode_Check(k) && (PyUnicode_GET_LENGTH(k) == 0 || PyUnicode_READ_CHAR(k, 0) != '_'))
        check_int(PyList_Append(names.get(), k));
    }
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    PyObject* k = PyList_GET_ITEM(names.get(), i);
    // This test matters only for `__all__`, because the dict keys were already filtered to str.
    if (!PyUnicode_Check(k))
      raise(PyExc_TypeError, "Item in %s.__all__ must be str, not %.100s", module, Py_TYPE(k)->tp_name);
    Ref v = check(PyObject_GetAttr(m.get(), k));
    check_int(PyObject_SetAttr(mod_, k, v.get()));
  }
}

Ref Module::def(const FunctionDecl& decl) {
  Ref f = make_function(mod_, decl);
  set(decl.name, f);
  return f;
}

void Module::set_all(std::initializer_list<const char*> names) { set("__all__", list_of_str(names)); }

void Module::set_doc(const char* doc) { set("__doc__", str(doc)); }

int run_module_exec(PyObject* module, ExecBody body) {
  keep_threads_ended_at_exit();
  return at_boundary(-1, [&] {
    Module m(module);
    body(m);
    return 0;
  });
}

}  // namespace tarnic
