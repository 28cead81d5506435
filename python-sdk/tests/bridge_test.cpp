// The asyncio bridge inside an embedded interpreter: each case is an asyncio
// program over the test-only operations that must run without an exception
// (so that the sanitizer builds see delivery, cancellation and faults too).
#include <gtest/gtest.h>

#include <string>

#include "python-sdk/tests/bridge_hooks.hpp"
#include "python-sdk/tests/interpreter.hpp"

namespace {

using platform::python::Ref;

// Text that ProgramRuns puts in front of each case's program, so programs can use the imports,
// `hooks` and `until` without defining them. The counters live in the module, which outlasts a
// case, so the reset in the last line lets a program wait for absolute counts such as started ==
// 1. `until` polls every 5 ms and after 10 s fails with the current counters as the assertion
// text.
constexpr const char* kPrelude = R"(
import asyncio, gc, threading, time, types
import mirn_sdk_testing as hooks

async def until(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, hooks.stats()
        await asyncio.sleep(0.005)

hooks.reset_stats()
)";

// One parameter of the suite. The name becomes part of the test's name, so it must be unique and
// made of letters and digits. The program runs as top-level module code, so one that needs an
// event loop has to start it itself.
struct BridgeCase {
  const char* name;
  const char* program;
};

const BridgeCase kCases[] = {
    {"ResultKinds", R"(
async def main():
    for v in [None, True, 2**64 - 1, 0.5, "t\u00e9xt", b"\x00", [1, 2]]:
        got = await hooks.echo(v, 0.001)
        assert got == v and type(got) is type(v), (v, got)
    assert await hooks.record() == types.SimpleNamespace(
        a=1, nested=types.SimpleNamespace(b=[types.SimpleNamespace(c="x")]),
        map={1: types.SimpleNamespace(d=None)}, pair=("p", 2))
    assert await hooks.later("late") == "late"
asyncio.run(main())
)"},
    {"ErrorsAndFaults", R"(
async def main():
    for cls in (RuntimeError, ValueError):
        try:
            await hooks.fail(cls.__name__, "some text")
        except cls as e:
            assert type(e) is cls and e.args == ("some text",)
        else:
            raise AssertionError("no error")
    fault = hooks.operation_fault()
    try:
        await hooks.fault("broken")
    except fault as e:
        assert str(e) == "internal fault: broken"
    else:
        raise AssertionError("no fault")
asyncio.run(main())
)"},
    {"Cancellation", R"(
async def main():
    fut = hooks.sleep(30.0)
    await until(lambda: hooks.stats()["started"] == 1)
    fut.cancel()
    try:
        await fut
    except asyncio.CancelledError:
        pass
    await until(lambda: hooks.stats()["cancel_observed"] == 1)
    early = [hooks.sleep(30.0, True) for _ in range(20)]
    for f in early:
        f.cancel()
    await asyncio.gather(*early, return_exceptions=True)
    assert all(f.cancelled() for f in early)
    # Each body starts before its cancellation reaches it (both are posted to its worker, in
    # order) and sees it. The Futures are done long before: counting all 21 keeps a late
    # starter from landing in the counts after the reset below.
    await until(lambda: hooks.stats()["cancel_observed"] == 21)
    assert hooks.stats()["started"] == 21, hooks.stats()
    hooks.reset_stats()
    late = hooks.busy(0.05)
    await until(lambda: hooks.stats()["started"] == 1)
    late.cancel()
    held = hooks.hold_lock(30.0)
    await until(lambda: hooks.stats()["started"] == 2)
    waiter = hooks.hold_lock(0.0)
    held.cancel()
    assert await asyncio.wait_for(waiter, 10.0) == 1
    dropped = hooks.later("x", 0.2)
    await asyncio.sleep(0.05)
    dropped.cancel()
    await until(lambda: hooks.stats()["later_dropped"] == 1)
    await until(lambda: hooks.stats()["finished"] == 2)
    assert hooks.stats()["later_built"] == 0
asyncio.run(main())
)"},
    {"ConcurrentOperationsOnSeveralLoops", R"(
errors = []
def worker(n):
    async def main():
        loop = asyncio.get_running_loop()
        futs = [hooks.echo(n * 1000 + i, (i % 4) * 0.001) for i in range(500)]
        assert all(f.get_loop() is loop for f in futs)
        assert await asyncio.gather(*futs) == [n * 1000 + i for i in range(500)]
    try:
        asyncio.run(main())
    except BaseException as e:
        errors.append(e)
threads = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
for t in threads: t.start()
for t in threads: t.join()
assert errors == [], errors
)"},
    {"BodiesStartAtTheirHome", R"(
# Bodies handed over with one home all run on its worker's thread; without one they are
# spread over the workers in turn.
async def main():
    homed = await asyncio.gather(*(hooks.thread_of(True) for _ in range(16)))
    assert len(set(homed)) == 1, homed
    spread = await asyncio.gather(*(hooks.thread_of(False) for _ in range(16)))
    assert len(set(spread)) == min(16, hooks.worker_count()), spread
asyncio.run(main())
)"},
    {"ThreadStateOfAForeignThread", R"(
# A C++ thread keeps the thread state its first Gil made, rather than make one per Gil, and
# gives it back when it ends.
kept, before, during, after = hooks.gil_on_new_thread()
assert kept and during == before + 1 and after == before, (kept, before, during, after)
)"},
    {"ClosedLoop", R"(
import io, sys
# The result comes once its loop is closed; built at its delivery, it is dropped without a word.
loop = asyncio.new_event_loop()
async def start():
    return hooks.later("late", 0.2)
fut = loop.run_until_complete(start())
loop.close()
old, sys.stderr = sys.stderr, io.StringIO()
try:
    deadline = time.monotonic() + 10
    while hooks.stats()["later_built"] == 0:
        assert time.monotonic() < deadline
        time.sleep(0.01)
    time.sleep(0.3)  # a report of the closed loop would follow the build at once
    assert sys.stderr.getvalue() == "" and not fut.done(), sys.stderr.getvalue()
finally:
    sys.stderr = old
)"},
};

class Bridge : public ::testing::TestWithParam<BridgeCase> {
 protected:
  // Runs once before the first case. Entering the module in sys.modules by hand makes the
  // prelude's import statement find it there, with no extension file on the search path.
  static void SetUpTestSuite() {
    Ref module = Ref::steal(pysdk_test::make_bridge_hooks_module());
    ASSERT_TRUE(module);
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    // The dict takes its own reference, so the module stays alive after `module` drops its
    // reference at the end of this function.
    ASSERT_EQ(PyDict_SetItemString(modules, "mirn_sdk_testing", module.get()), 0);
  }
};

// A fresh globals dict per case keeps the names of one program out of the next; the hooks module
// and its counters are still shared.
TEST_P(Bridge, ProgramRuns) {
  Ref globals = Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  const std::string program = std::string(kPrelude) + GetParam().program;
  // The same dict serves as globals and locals, as in a real module. With two dicts, top-level
  // definitions would land in the locals, and a function such as main would not find `until` or
  // `hooks`.
  Ref r = Ref::steal(PyRun_String(program.c_str(), Py_file_input, globals.get(), globals.get()));
  if (!r) {
    // A failed assert in the program arrives here as a Python exception, and its text becomes the
    // test's failure message.
    std::string error = pysdk_test::take_error();
    FAIL() << error;
  }
}

// The lambda replaces the default index with the case's name, which gives names such as
// Programs/Bridge.ProgramRuns/ClosedLoop that a test filter can pick.
INSTANTIATE_TEST_SUITE_P(Programs, Bridge, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
