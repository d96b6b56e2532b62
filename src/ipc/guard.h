// The one guard of every C callback and task that answers a call: whatever the body throws, the
// call is answered with a failure that says so, and nothing crosses into C or ends a thread.
//
//   answer_guarded(*reply, [&] { reply->send(run(call)); });
//   guarded("the dialog's answer", [&] { ... });  // a callback with no call to answer
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "ipc/command_call.h"

namespace dm {

inline std::string unexpected_failure_text(std::string_view what) {
    return "unexpected failure: " + std::string(what);
}

template <typename Body>
void answer_guarded(Reply& reply, Body&& body) noexcept {
    try {
        body();
        return;
    } catch (const std::exception& e) {
        try {
            reply.send(Answer::failure(unexpected_failure_text(e.what())));
        } catch (...) {
        }
    } catch (...) {
        try {
            reply.send(Answer::failure(unexpected_failure_text("an exception that is not a standard one")));
        } catch (...) {
        }
    }
}

// For a callback that answers no call: the failure is reported on the standard error stream.
template <typename Body>
void guarded(const char* where, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", where, unexpected_failure_text(e.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "%s: %s\n", where, unexpected_failure_text("an exception that is not a standard one").c_str());
    }
}

}  // namespace dm
