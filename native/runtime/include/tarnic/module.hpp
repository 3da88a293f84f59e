// Module bodies: each module's exec function runs its body in order through this helper, so
// that every imported or defined name becomes a module attribute as it would in Python.
#pragma once
#include "tarnic/function.hpp"

#include <initializer_list>

namespace tarnic {

class Module {
  PyObject* mod_;

 public:
  explicit Module(PyObject* m) : mod_(m) {}
  PyObject* get() const { return mod_; }
  PyObject* dict() const { return PyModule_GetDict(mod_); }
  Ref name() const;  // the full dotted name

  void set(const char* name, Borrowed value);
  Ref get(const char* name) const;  // KeyError-free: NameError if absent

  // import pkg.mod as asname  (binds the module named, not the top package)
  Ref import_as(const char* module, const char* asname);
  // from module import a, b, c   (ImportError "cannot import name %S" when absent)
  Ref from_import(const char* module, std::initializer_list<const char*> names);
  // from module import *   (__all__ when present, else the names without a leading "_")
  void star_import(const char* module);

  // Defines a function (defaults made from its table) and binds it under its name.
  Ref def(const FunctionDecl& decl);
  void set_all(std::initializer_list<const char*> names);
  void set_doc(const char* doc);
};

using ExecBody = void (*)(Module&);
int run_module_exec(PyObject* module, ExecBody body);

}  // namespace tarnic

#if PY_VERSION_HEX >= 0x030C0000
#define TARNIC_MODULE_EXTRA_SLOTS {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#else
#define TARNIC_MODULE_EXTRA_SLOTS
#endif

// Declares the extension module `leaf` whose body is `exec_body(Module&)`.
#define TARNIC_MODULE(leaf, exec_body)                                                         \
  static int tarnic_module_exec_(PyObject* m) { return ::tarnic::run_module_exec(m, exec_body); } \
  static PyModuleDef_Slot tarnic_module_slots_[] = {                                          \
      {Py_mod_exec, reinterpret_cast<void*>(tarnic_module_exec_)},                             \
      TARNIC_MODULE_EXTRA_SLOTS{0, nullptr}};                                                  \
  static PyModuleDef tarnic_module_def_ = {PyModuleDef_HEAD_INIT, #leaf, nullptr, 0, nullptr,  \
                                           tarnic_module_slots_, nullptr, nullptr, nullptr};   \
  PyMODINIT_FUNC PyInit_##leaf(void) { return PyModuleDef_Init(&tarnic_module_def_); }
