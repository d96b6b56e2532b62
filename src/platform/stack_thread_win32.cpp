#include "platform/stack_thread.h"

#include <windows.h>

#include "platform/win32_support.h"

namespace dm {
namespace {

DWORD WINAPI run_body(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    return 0;
}

}  // namespace

Status<OsError> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    // The size is what the thread reserves; pages are committed as the stack grows.
    HANDLE thread = ::CreateThread(nullptr, stack_bytes, run_body, const_cast<std::function<void()>*>(&body),
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return Err{OsError::from_call("CreateThread", win32::last_error())};
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return Ok{};
}

}  // namespace dm
