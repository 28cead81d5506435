#pragma once
// Test-only operations over the asyncio bridge, as a module "mirn_sdk_testing"
// (built as its own extension module for pytest, and made inside the C++
// tests' embedded interpreter). Never part of mirn_sdk.
//
//   echo(value, delay=0.0)      resolves to value: None, bool, int (u64), float,
//                               str, bytes (built in the body), list of ints
//                               (built in the body, listed at delivery)
//   record(delay=0.0)           an attribute object made with to_py_obj on a worker
//   later(text, delay=0.0)      a str built only at delivery, after a wait that
//                               ignores cancellation
//   fail(cls, text, delay=0.0)  RuntimeError / ValueError / TypeError with the text
//   fault(message=None)         a C++ exception in the body (None: not a std::exception)
//   sleep(seconds, rethrow=False)  a cancellable wait; counts cancel_observed
//   hold_lock(seconds)          holds a process-wide async mutex for the time
//   take_test_mutex() / release_test_mutex()
//                               holds that mutex from the calling thread until
//                               released (so that hold_lock waits); take: whether held
//   busy(seconds)               a wait that ignores cancellation
//   stats() / reset_stats()     counters of the bodies above
//   dict_to_ns(obj)             the converter itself
//   operation_fault()           the awaited-operation fault class
//   null_object(kind)           a body yielding a null object: "object", an item
//                               of a "list", or a "later" that builds nothing
//   fail_delivery_posts(n)      the next n deliveries find no blocking-pool thread
//   gil_on_new_thread()         takes and drops a `Gil` twice on a new C++ thread and
//                               ends it: (thread state kept between them, thread states
//                               before, while it runs, after it ended)
//   thread_of(homed)            a body yielding the id of the thread it runs on, handed
//                               over with one fixed worker as its home when `homed` is
//                               true, else with none (the next worker in turn)
//   worker_count()              the runtime's worker count
//   download(url, proxy, timeout=30.0, repeat=1)
//                               the download client: url directly, then the proxy
//                               base's /fallback, `repeat` times over; the last
//                               bytes, or RuntimeError
//   https_get(url, ca_pem, timeout=30.0)
//                               one GET over the HTTP client trusting ca_pem too;
//                               the status, or RuntimeError
//   grpc_call(uri, ca_pem, path, keepalive=0.0)
//                               one unary gRPC call with an empty request over a new
//                               channel trusting ca_pem too (keep-alive PINGs every
//                               keepalive seconds when > 0); bytes, or RuntimeError
#include "platform/python/object.hpp"

namespace pysdk_test {

// A new module object, or nullptr with an exception set.
PyObject* make_bridge_hooks_module();

}  // namespace pysdk_test
