/*
 * Runs a std::function on a new pthread created with the requested stack size, then joins that
 * thread.
 */
#include "platform/stack_thread.h"

#include <pthread.h>

namespace dm {

Status<OsError> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    if (const int rc = pthread_attr_init(&attributes); rc != 0) return Err{OsError::from_call("pthread_attr_init", rc)};
    const char* call = "pthread_attr_setstacksize";
    // If the system rejects the size, no thread is created, and the error names
    // pthread_attr_setstacksize; the attributes are destroyed in either case.
    int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    if (rc == 0) {
        call = "pthread_create";
        rc = pthread_create(
            &thread, &attributes,
            [](void* job) -> void* {
                (*static_cast<const std::function<void()>*>(job))();
                return nullptr;
            },
            const_cast<std::function<void()>*>(&body));
    }
    pthread_attr_destroy(&attributes);
    if (rc != 0) return Err{OsError::from_call(call, rc)};
    // The join before returning keeps `body`, which the thread reads through a pointer, alive for
    // the whole run.
    if (const int joined = pthread_join(thread, nullptr); joined != 0)
        return Err{OsError::from_call("pthread_join", joined)};
    return Ok{};
}

}  // namespace dm
