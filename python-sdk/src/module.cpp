// The extension module mirn_sdk: multi-phase initialisation whose exec step
// adds the classes "MirnClient" and "Keypair" and nothing else.
#include "platform/python/object.hpp"
#include "python-sdk/src/bridge.hpp"
#include "python-sdk/src/classes.hpp"
#include "python-sdk/src/errors.hpp"

namespace pysdk {

namespace {

using platform::python::Ref;

// Appends `name` to the module's __all__ (made when missing) and sets the
// attribute.
int add_class(PyObject* module, const char* name, PyObject* (*make)()) {
  Ref type = Ref::steal(make());
  if (!type) return -1;
  PyObject* dict = PyModule_GetDict(module);  // borrowed
  if (dict == nullptr) return -1;
  Ref all = Ref::borrow(PyDict_GetItemString(dict, "__all__"));
  if (!all) {
    all = Ref::steal(PyList_New(0));
    if (!all || PyDict_SetItemString(dict, "__all__", all.get()) < 0) return -1;
  }
  Ref text = Ref::steal(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) return -1;
  return PyObject_SetAttrString(module, name, type.get());
}

int exec_module(PyObject* module) {
  return guarded(
      [&]() -> int {
        if (!PyModule_Check(module)) {
          PyErr_SetString(PyExc_TypeError, "mirn_sdk: exec step given something not a module");
          return -1;
        }
        // The classes and everything behind them are process-wide and serve
        // one interpreter: the main one. Interpreters of the 3.12+ kind are
        // refused by the slot below; legacy subinterpreters are refused here.
        if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
          raise(Err{ExcClass::ImportError, "mirn_sdk does not support loading in subinterpreters"});
          return -1;
        }
        if (fault_type() == nullptr) return -1;
        if (!watch_exit()) return -1;
        if (add_class(module, "MirnClient", &client_type) < 0) return -1;
        if (add_class(module, "Keypair", &keypair_type) < 0) return -1;
        return 0;
      },
      -1);
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
#if PY_VERSION_HEX >= 0x030D0000
    // The layer relies on the interpreter lock (process-wide cells, borrowed
    // arguments): a free-threaded interpreter re-enables it for this module.
    {Py_mod_gil, Py_MOD_GIL_USED},
#endif
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "mirn_sdk",
    "Python SDK for the MIRN network.",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace pysdk

PyMODINIT_FUNC PyInit_mirn_sdk(void) { return PyModuleDef_Init(&pysdk::g_module); }
